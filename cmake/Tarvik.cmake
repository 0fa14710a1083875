# Build helpers shared by every folder.
#
# Two kinds of code are built here:
#   - firmware code: 32-bit x86, as the board's native-simulator target is, so
#     object words, pointers and record sizes are the board's;
#   - host tools: ordinary 64-bit programs (code generators, kel-cross, test drivers).
# Firmware targets get their flags from the interface library tarvik_fw_flags.

set(TARVIK_FW_ARCH_FLAGS -m32 -msse2 -mfpmath=sse)

add_library(tarvik_fw_flags INTERFACE)
target_compile_options(tarvik_fw_flags INTERFACE
  ${TARVIK_FW_ARCH_FLAGS}
  -Wall -Wextra -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
  -fno-strict-aliasing)
target_link_options(tarvik_fw_flags INTERFACE ${TARVIK_FW_ARCH_FLAGS})
# Position-dependent code, as on the board: 32-bit x86 has no PC-relative
# data access, so position-independent code fetches its own address
# (__x86.get_pc_thunk) and gives up a register in every function that
# touches a global, which cost the interpreter about a quarter of its time.
target_compile_options(tarvik_fw_flags INTERFACE -fno-pie)
target_link_options(tarvik_fw_flags INTERFACE -no-pie)
target_include_directories(tarvik_fw_flags INTERFACE
  ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/genhdr-root
  # The RTOS headers (<zephyr/kernel.h> ...) of the virtual board.
  ${PROJECT_SOURCE_DIR}/vboard/include)
if(TARVIK_GC_STRESS)
  target_compile_definitions(tarvik_fw_flags INTERFACE KEL_GC_STRESS=1)
endif()
if(TARVIK_SANITIZE)
  # A finding ends the program (a test that compares only stdout would
  # otherwise pass with UBSan's report on stderr).
  target_compile_options(tarvik_fw_flags INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tarvik_fw_flags INTERFACE -fsanitize=address,undefined)
endif()
if(TARVIK_FUZZ)
  # Coverage hooks for the fuzzing engine (fuzz/engine/coverage.cpp).
  target_compile_options(tarvik_fw_flags INTERFACE -fsanitize-coverage=trace-pc,trace-cmp)
endif()

# Host tools: native 64-bit, same warnings.
add_library(tarvik_host_flags INTERFACE)
target_compile_options(tarvik_host_flags INTERFACE -Wall -Wextra -Werror)
target_include_directories(tarvik_host_flags INTERFACE ${PROJECT_SOURCE_DIR})

# GoogleTest, built from Debian's sources for the 32-bit firmware tests.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE ${TARVIK_FW_ARCH_FLAGS} -w)
  target_link_options(${t} PUBLIC ${TARVIK_FW_ARCH_FLAGS})
endforeach()

# tarvik_fw_library(NAME SOURCES... [LIBS ...] [TEST_ONLY])
# A static library of firmware code, with the firmware flags. Unless TEST_ONLY
# it is linked into the firmware executable (build/tarvik). Names start with
# tarvik_: the board's reboot resets the static data of exactly the
# libtarvik_*.a archives (vboard/board/fw_statics.ld).
function(tarvik_fw_library name)
  cmake_parse_arguments(A "TEST_ONLY" "" "SOURCES;LIBS" ${ARGN})
  if(NOT name MATCHES "^tarvik_")
    message(FATAL_ERROR "firmware library ${name}: the name must start with tarvik_")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC tarvik_fw_flags ${A_LIBS})
  if(NOT A_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY TARVIK_FIRMWARE_LIBS ${name})
  endif()
endfunction()

# tarvik_rtos_main(SOURCE)
# The file that defines the application's main(): on the virtual board the
# process's own main belongs to the host, so the board calls this one under
# its kernel name.
function(tarvik_rtos_main source)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS main=z_vboard_app_main)
endfunction()

# tarvik_board_executable(NAME SOURCES... [LIBS ...])
# A program that boots firmware on the virtual board: the host's board loop
# (vboard_board) plus the firmware libraries, with every firmware library's
# static data gathered so that a reboot can reset it.
function(tarvik_board_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/vboard/board/host_main.cpp ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vboard_board
    -Wl,--start-group ${A_LIBS} tarvik_vboard vboard_host -Wl,--end-group)
  # The application's main() is referenced only weakly by the kernel; pull it in.
  target_link_options(${name} PRIVATE -Wl,-T,${PROJECT_SOURCE_DIR}/vboard/board/fw_statics.ld
    -Wl,--undefined=z_vboard_app_main)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
    ${PROJECT_SOURCE_DIR}/vboard/board/fw_statics.ld)
endfunction()

# tarvik_unit_test(NAME SOURCES... [LIBS ...])
# A 32-bit GoogleTest program over firmware libraries, registered with ctest.
# Tests may use exceptions and RTTI (gtest does); the code under test may not.
function(tarvik_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} gtest_main gmock)
  target_compile_options(${name} PRIVATE ${TARVIK_FW_ARCH_FLAGS} -Wall -Wextra -Werror -fexceptions -frtti)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE TARVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARVIK_CORPORA_DIR="${TARVIK_CORPORA_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600)
endfunction()
