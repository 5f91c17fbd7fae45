// What a study needs of MPI, as a table of plain functions. A module built
// against the MPI library fills it in (mpimodule.cpp); the batch engine loads
// that module only when a study runs under an MPI launcher, so a command that
// never spreads over processes never loads MPI and starts as fast as a bare
// process. Only the coordinating thread calls these.
#pragma once

namespace simvane {

inline constexpr int MpiTransportVersion = 1;

struct MpiTransport {
    int version;  // MpiTransportVersion
    // MPI_Init_thread (the coordinating thread alone calls MPI); this
    // process's rank, the job's size and the number of ranks on this machine.
    void (*start)(int* rank, int* size, int* localSize);
    void (*finish)();
    // The smallest of every rank's value, for every rank.
    int (*minOverRanks)(int mine);
    void (*send)(const void* bytes, int count, int to, int tag);
    // Whether a message from `from` (-1: any rank) with `tag` (-1: any) waits,
    // and then its rank and tag. Never blocks.
    int (*probe)(int from, int tag, int* source, int* foundTag);
    void (*receive)(void* bytes, int count, int from, int tag);
};

}  // namespace simvane

// The module's one entry point.
extern "C" const simvane::MpiTransport* simvane_mpi_transport();
