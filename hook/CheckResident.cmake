# Fails the build when msgsentry's resident section holds a relocation: the
# section is copied to other memory at run time and must run unchanged there.
# Usage: cmake -DOBJDUMP=... -DOBJECT=... -P CheckResident.cmake
execute_process(COMMAND ${OBJDUMP} -r -j .rsdnt ${OBJECT} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${OBJECT}")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${OBJECT} OUTPUT_VARIABLE sections)
if(NOT sections MATCHES "\\.rsdnt")
  message(FATAL_ERROR "${OBJECT} has no .rsdnt section")
endif()
if(out MATCHES "RELOCATION RECORDS FOR \\[\\.rsdnt\\]")
  message(FATAL_ERROR "the resident section of ${OBJECT} holds relocations:\n${out}")
endif()
# Code of the resident file outside its section would be left behind: any
# other section with code in it (.text, or a .text$ group of an inline
# function or a template that was not inlined) fails.
execute_process(COMMAND ${OBJDUMP} -h ${OBJECT} OUTPUT_VARIABLE headers)
string(REGEX MATCHALL " [0-9]+ [^ \n]+ +[0-9a-f]+ [^\n]*\n[^\n]*" entries "${headers}")
foreach(entry ${entries})
  string(REGEX MATCH "^ [0-9]+ ([^ \n]+) +([0-9a-f]+)" _ "${entry}")
  set(name ${CMAKE_MATCH_1})
  set(size ${CMAKE_MATCH_2})
  if(entry MATCHES "CODE" AND NOT name STREQUAL ".rsdnt" AND size MATCHES "[1-9a-f]")
    message(FATAL_ERROR "${OBJECT} has code outside the resident section:\n${entry}")
  endif()
endforeach()
