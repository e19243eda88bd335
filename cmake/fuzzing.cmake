# Fuzz targets: each <name>_fuzz.cpp defines LLVMFuzzerTestOneInput over one
# parser of outside input (a file, a device's bytes, a modem reply).
#
# In every build a target is linked with tools/fuzz/corpus_driver.cpp into
# build/fuzz/<name>_corpus (with a log that drops every line) and registered with ctest (label fuzz): it feeds
# the parser each file of its seed corpus, every cut-off start of it and
# byte-flipped copies, so `make test` runs each parser over hostile input.
# With clang and FT_FUZZ=ON (the `fuzz` preset, `make fuzz`) the same source
# also builds as a libFuzzer binary build-fuzz/fuzz/<name>.

option(FT_FUZZ "Also build libFuzzer binaries (clang only)" OFF)
if(FT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FT_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ft_fuzz_target(NAME SOURCES src... CORPUS dir [LIBS lib...])
function(ft_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_corpus ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tools/fuzz/corpus_driver.cpp
                 ${PROJECT_SOURCE_DIR}/tools/fuzz/null_log.cpp)
  target_compile_options(${name}_corpus PRIVATE ${FT_WARNINGS})
  target_link_libraries(${name}_corpus PRIVATE ${F_LIBS} Threads::Threads)
  set_target_properties(${name}_corpus PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz/${name} COMMAND ${name}_corpus ${F_CORPUS})
  set_tests_properties(fuzz/${name} PROPERTIES LABELS fuzz TIMEOUT 120 RESOURCE_GROUPS cpu:1)
  if(FT_FUZZ)
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tools/fuzz/null_log.cpp)
    target_compile_options(${name} PRIVATE ${FT_WARNINGS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # `make fuzz` runs every target listed here over its corpus.
    set_property(GLOBAL APPEND PROPERTY FT_FUZZ_TARGETS "${name} ${F_CORPUS}")
    get_property(targets GLOBAL PROPERTY FT_FUZZ_TARGETS)
    list(JOIN targets "\n" lines)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${lines}\n")
  endif()
endfunction()
