if(TAVRIN_X64)  # 32-bit only
  return()
endif()
# The pictures packed into Tavrin.exe, loaded as Windows loads them.
tavrin_unit_test(guard_pictures_test ${CMAKE_CURRENT_LIST_DIR}/guard_pictures_test.cpp)
target_include_directories(guard_pictures_test PRIVATE ${TAVRIN_ART} ${CMAKE_CURRENT_BINARY_DIR})   # resource.h, guard_icons.inc
add_dependencies(guard_pictures_test Tavrin)
# The icons it loads, each at every size it holds: the icon rows of
# guard/art/pictures.txt, and the size of each of their drawings (the SVG's
# width), written at configure time as {id, size} lines.
set(pictures ${PROJECT_SOURCE_DIR}/guard/art/pictures.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pictures})
file(STRINGS ${pictures} rows REGEX "^[A-Z_0-9]+ +[0-9]+ +icon ")
set(icons "// The icons of guard/art/pictures.txt and the size of each of their drawings.\n")
foreach(row ${rows})
  string(REGEX REPLACE "#.*" "" row "${row}")
  string(STRIP "${row}" row)
  string(REGEX REPLACE " +" ";" fields "${row}")
  list(GET fields 0 id)
  list(SUBLIST fields 3 -1 drawings)
  foreach(drawing ${drawings})
    set(svg ${PROJECT_SOURCE_DIR}/guard/art/${drawing}.svg)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${svg})
    file(READ ${svg} head LIMIT 400)
    if(NOT head MATCHES "<svg[^>]* width=\"([0-9]+)\"")
      message(FATAL_ERROR "${svg}: no width on its svg element")
    endif()
    string(APPEND icons "{${id}, ${CMAKE_MATCH_1}},\n")
  endforeach()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/guard_icons.inc CONTENT "${icons}")
# The guard's bounded text, in code page 936.
tavrin_unit_test(bounded_text_test ${CMAKE_CURRENT_LIST_DIR}/bounded_text_test.cpp ${PROJECT_SOURCE_DIR}/guard/BoundedText.cpp)
target_link_libraries(bounded_text_test PRIVATE shlwapi)
# The guard's report pipe: its name, its instances, a name taken first.
tavrin_unit_test(guard_pipe_test ${CMAKE_CURRENT_LIST_DIR}/guard_pipe_test.cpp ${PROJECT_SOURCE_DIR}/guard/GuardPipe.cpp
  ${PROJECT_SOURCE_DIR}/guard/Protection.cpp)
target_link_libraries(guard_pipe_test PRIVATE shlwapi)
# The guard's decisions on its pipe's requests, through the event sink, with real reader processes.
tavrin_unit_test(decision_test ${CMAKE_CURRENT_LIST_DIR}/decision_test.cpp ${PROJECT_SOURCE_DIR}/guard/Reports.cpp ${PROJECT_SOURCE_DIR}/guard/HookReports.cpp
  ${PROJECT_SOURCE_DIR}/guard/HookSetters.cpp ${PROJECT_SOURCE_DIR}/guard/Shield.cpp ${PROJECT_SOURCE_DIR}/guard/ShieldKeys.cpp ${PROJECT_SOURCE_DIR}/guard/PollReports.cpp
  ${PROJECT_SOURCE_DIR}/guard/Suspects.cpp ${PROJECT_SOURCE_DIR}/guard/Events.cpp ${PROJECT_SOURCE_DIR}/guard/Protection.cpp
  ${PROJECT_SOURCE_DIR}/guard/BoundedText.cpp ${PROJECT_SOURCE_DIR}/guard/Shared.cpp ${PROJECT_SOURCE_DIR}/guard/ImagePath.cpp
  ${PROJECT_SOURCE_DIR}/guard/Process.cpp)
target_link_libraries(decision_test PRIVATE shlwapi shell32 user32 advapi32)
# A library that a window hook brought: whose load it was, and the guard's decision.
tavrin_unit_test(arrival_test ${CMAKE_CURRENT_LIST_DIR}/arrival_test.cpp ${PROJECT_SOURCE_DIR}/guard/LibraryReports.cpp
  ${PROJECT_SOURCE_DIR}/guard/HookSetters.cpp ${PROJECT_SOURCE_DIR}/guard/Suspects.cpp ${PROJECT_SOURCE_DIR}/guard/Events.cpp
  ${PROJECT_SOURCE_DIR}/guard/Protection.cpp ${PROJECT_SOURCE_DIR}/guard/BoundedText.cpp ${PROJECT_SOURCE_DIR}/guard/Shared.cpp
  ${PROJECT_SOURCE_DIR}/guard/ImagePath.cpp ${PROJECT_SOURCE_DIR}/guard/Process.cpp)
target_link_libraries(arrival_test PRIVATE shlwapi shell32 user32 advapi32)
