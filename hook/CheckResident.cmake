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
# Code of the resident file outside its section would be left behind.
execute_process(COMMAND ${OBJDUMP} -h ${OBJECT} OUTPUT_VARIABLE headers)
string(REGEX MATCH " \\.text[^\n]*" text "${headers}")
if(text MATCHES "\\.text +0*[1-9a-f]")
  message(FATAL_ERROR "${OBJECT} has code outside the resident section:\n${text}")
endif()
