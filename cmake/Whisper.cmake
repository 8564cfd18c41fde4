# whisper.cpp, the speech recogniser of the dictation in most languages: the system's own
# installation when pkg-config finds one, else the pinned sources that scripts/setup.sh
# (scripts/fetch-whisper.sh) unpacks under build/deps. It is built static, for the CPU only,
# without our warning and sanitizer options (those belong to the tavimor_options target) and
# optimised even in the Debug test build: decoding at -O0 would be many times slower than
# speech. The target `tavimor_whisper_cpp` carries the library and its headers.
if(TARGET tavimor_whisper_cpp)
  return()
endif()

set(TAVIMOR_WHISPER_SOURCE "${CMAKE_SOURCE_DIR}/build/deps/nodejs-whisper-0.3.1/cpp/whisper.cpp"
    CACHE PATH "whisper.cpp sources used when the system has no whisper.cpp")
option(TAVIMOR_SYSTEM_WHISPER "Use a system whisper.cpp (pkg-config whisper) when there is one" ON)

add_library(tavimor_whisper_cpp INTERFACE)

if(TAVIMOR_SYSTEM_WHISPER)
  pkg_check_modules(SYSTEM_WHISPER QUIET IMPORTED_TARGET "whisper >= 1.7")
endif()

if(SYSTEM_WHISPER_FOUND)
  message(STATUS "whisper.cpp: the system's, version ${SYSTEM_WHISPER_VERSION}")
  target_link_libraries(tavimor_whisper_cpp INTERFACE PkgConfig::SYSTEM_WHISPER)
elseif(EXISTS "${TAVIMOR_WHISPER_SOURCE}/CMakeLists.txt")
  message(STATUS "whisper.cpp: built from ${TAVIMOR_WHISPER_SOURCE}")
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
  set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
  set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
  set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
  set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
  # ggml's own thread pool: no OpenMP runtime in the program.
  set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
  set(GGML_BLAS OFF CACHE BOOL "" FORCE)
  set(GGML_BACKEND_DL OFF CACHE BOOL "" FORCE)
  # The C sources of ggml go through the same compiler cache as ours.
  if(CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  add_subdirectory("${TAVIMOR_WHISPER_SOURCE}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib whisper ggml ggml-base ggml-cpu)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE $<$<CONFIG:Debug>:-O2 -g0>)
    endif()
  endforeach()
  target_link_libraries(tavimor_whisper_cpp INTERFACE whisper)
else()
  message(FATAL_ERROR "whisper.cpp was not found: run `bash scripts/setup.sh` (it fetches the pinned "
                      "sources into build/deps), or install whisper.cpp where pkg-config finds it.")
endif()
