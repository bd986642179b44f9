# The length decoder and the trampoline builder against Zydis, an independent
# disassembler: a plain pass over the entries of every export of Wine's PE
# libraries (both architectures) and the unit tests' prologue table, and a
# fuzzer seeded from them. The corpus is made at build time.
set(decoder_sources
  ${TAVRIN_SOURCE}/hook/hooklayer/Decoder.cpp
  ${TAVRIN_SOURCE}/hook/hooklayer/Trampoline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoder_check.cpp)
set(decoder_entries ${CMAKE_BINARY_DIR}/corpus/decoder_entries.bin)
set(decoder_seeds ${CMAKE_BINARY_DIR}/corpus/decoder_fuzzer)
# The unit tests' prologue table as the header gives it to the compiler.
add_executable(prologue_table ${CMAKE_CURRENT_LIST_DIR}/prologue_table.cpp)
target_include_directories(prologue_table PRIVATE ${TAVRIN_SOURCE} ${TAVRIN_SOURCE}/hook)
set(prologue_cases ${CMAKE_BINARY_DIR}/corpus/prologue_cases.txt)
add_custom_command(
  OUTPUT ${decoder_entries}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/corpus
  COMMAND prologue_table ${prologue_cases}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/decoder_corpus.py
          ${decoder_entries} ${decoder_seeds} ${prologue_cases}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/decoder_corpus.py prologue_table
  COMMENT "Collecting function entries of Wine's libraries")
add_custom_target(decoder_corpus ALL DEPENDS ${decoder_entries})

add_executable(decoder_differential ${CMAKE_CURRENT_LIST_DIR}/decoder_differential.cpp ${decoder_sources})
target_include_directories(decoder_differential PRIVATE ${TAVRIN_SOURCE} ${TAVRIN_SOURCE}/hook)
target_compile_options(decoder_differential PRIVATE ${TAVRIN_SANITIZE})
target_link_options(decoder_differential PRIVATE ${TAVRIN_SANITIZE})
target_link_libraries(decoder_differential PRIVATE Zydis)
add_dependencies(decoder_differential decoder_corpus)
add_test(NAME decoder_differential COMMAND decoder_differential ${decoder_entries})
set_tests_properties(decoder_differential PROPERTIES LABELS native)

tavrin_native_fuzzer(decoder_fuzzer ${CMAKE_CURRENT_LIST_DIR}/decoder_fuzzer.cpp ${decoder_sources})
target_include_directories(decoder_fuzzer PRIVATE ${TAVRIN_SOURCE}/hook)
target_link_libraries(decoder_fuzzer PRIVATE Zydis)
add_dependencies(decoder_fuzzer decoder_corpus)
