// The MPI module: the transport's functions over MPI's C interface, loaded by
// the batch engine when a study runs under an MPI launcher.
#include <mpi.h>

#include "mpitransport.h"

namespace {

// Funnelled threading means only the thread that initialised MPI may call it. This matches the
// transport's rule that the coordinating thread alone calls these functions.
void Start(int* rank, int* size, int* localSize) {
    int provided = 0;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, rank);
    MPI_Comm_size(MPI_COMM_WORLD, size);
    MPI_Comm local;
    // Splitting the world by shared memory groups the ranks of one machine, so the split
    // communicator's size is the local rank count. It is freed once counted.
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local);
    MPI_Comm_size(local, localSize);
    MPI_Comm_free(&local);
}

void Finish() {
    MPI_Finalize();
}

// MPI_Allreduce is collective, so every rank must call this in the same order or the job hangs.
int MinOverRanks(int mine) {
    int least = mine;
    MPI_Allreduce(&mine, &least, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return least;
}

void Send(const void* bytes, int count, int to, int tag) {
    MPI_Send(bytes, count, MPI_BYTE, to, tag, MPI_COMM_WORLD);
}

int Probe(int from, int tag, int* source, int* foundTag) {
    int waiting = 0;
    MPI_Status st;
    // A negative `from` or `tag` becomes MPI's wildcard.
    MPI_Iprobe(from < 0 ? MPI_ANY_SOURCE : from, tag < 0 ? MPI_ANY_TAG : tag, MPI_COMM_WORLD,
               &waiting, &st);
    // `source` and `foundTag` are written only when a message waits. Callers should read them only
    // after a nonzero return.
    if (waiting) {
        *source = st.MPI_SOURCE;
        *foundTag = st.MPI_TAG;
    }
    return waiting;
}

void Receive(void* bytes, int count, int from, int tag) {
    MPI_Recv(bytes, count, MPI_BYTE, from, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

// Initialisers follow MpiTransport's field order, version first, so the loader can check the table
// matches before calling through it.
constexpr simvane::MpiTransport Transport{
    simvane::MpiTransportVersion, Start, Finish, MinOverRanks, Send, Probe, Receive};

}  // namespace

// C linkage and default visibility keep the name unmangled and exported, so dlsym finds it. The
// table it points to lives as long as the module stays loaded.
extern "C" __attribute__((visibility("default"))) const simvane::MpiTransport*
simvane_mpi_transport() {
    return &Transport;
}
