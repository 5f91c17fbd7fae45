# The libraries are layers whose arrows point one way: the model knows nothing
# of runs, and runs know nothing of the analyses. A unit may include the
# project's headers of its own layer and the layers below it, and the outside
# libraries its own layer takes; anything else fails this check, naming the
# file, the line and the header.
#   cmake -DSOURCE_DIR=<project> -P tests/layers.cmake
cmake_minimum_required(VERSION 3.20)
set(layers model run analysis)
# What each layer may include of the project's own folders.
set(allowed_model model)
set(allowed_run model run)
set(allowed_analysis model run analysis)
# Outside libraries a layer must not take (those of the layers above it).
set(foreign_model "nlohmann/|cvode/|sundials/|nvector/|sunlinsol/|sunmatrix/|nettle/|nlopt|mpi\\.h|Q[A-Z]")
set(foreign_run "nlopt|mpi\\.h|Q[A-Z]")
set(foreign_analysis "Q[A-Z]")

foreach(layer ${layers})
  file(GLOB headers RELATIVE ${SOURCE_DIR}/src/${layer} ${SOURCE_DIR}/src/${layer}/*.h)
  set(own_${layer} ${headers})
endforeach()

set(faults "")
foreach(layer ${layers})
  file(GLOB sources ${SOURCE_DIR}/src/${layer}/*.h ${SOURCE_DIR}/src/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(header ${CMAKE_MATCH_1})
        set(found "")
        foreach(other ${layers})
          if(header IN_LIST own_${other})
            set(found ${other})
          endif()
        endforeach()
        if(found AND NOT found IN_LIST allowed_${layer})
          string(APPEND faults "${source}: ${line} (the ${layer} layer cannot use the ${found} layer)\n")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        if(CMAKE_MATCH_1 MATCHES "^(${foreign_${layer}})")
          string(APPEND faults "${source}: ${line} (not a library of the ${layer} layer)\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes against the layers:\n${faults}")
endif()
message(STATUS "The layers include only downwards")
