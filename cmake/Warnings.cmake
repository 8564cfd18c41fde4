# Shared compile options for every target of the project.
add_library(tavimor_options INTERFACE)
target_compile_options(tavimor_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                                                 -Woverloaded-virtual -Wformat=2)
# Qt without silent conversions between text, bytes and addresses, everywhere.
target_compile_definitions(tavimor_options INTERFACE QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
                                                     QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
                                                     QT_NO_FOREACH)
if(TAVIMOR_WERROR)
  target_compile_options(tavimor_options INTERFACE -Werror)
endif()
# Thread rules are checked (a broken one stops the program) in debug and sanitizer builds.
target_compile_definitions(tavimor_options INTERFACE
  $<$<OR:$<CONFIG:Debug>,$<BOOL:${TAVIMOR_SANITIZE}>,$<BOOL:${TAVIMOR_TSAN}>>:TAVIMOR_THREAD_CHECKS>)
if(TAVIMOR_SANITIZE)
  target_compile_options(tavimor_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavimor_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVIMOR_TSAN)
  # GCC's may-be-uninitialized analysis misfires on ThreadSanitizer's instrumentation at -O2 (a
  # std::optional holding a QString, destroyed in a thread's lambda); the other builds keep it.
  target_compile_options(tavimor_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  target_link_options(tavimor_options INTERFACE -fsanitize=thread)
endif()

# A core library: Qt Core and the platform interfaces only.
function(tavimor_core_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC Qt6::Core tavimor_options)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# A unit test binary run by ctest.
function(tavimor_unit_test name)
  add_executable(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TAVIMOR_UNIT_TESTS ${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main tavimor_options)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# The program's own code turns only string literals into QString implicitly: a char pointer or a
# QByteArray must say its encoding. Tests and fakes keep their tables of plain C strings.
function(tavimor_program_code)
  foreach(target IN LISTS ARGN)
    target_compile_definitions(${target} PRIVATE QT_RESTRICTED_CAST_FROM_ASCII)
  endforeach()
endfunction()
