# Copies an island (the folder FROM) beside the page (the folder TO): the resource map, the
# archive it names and the sounds, and writes manifest.txt, the list of their names that the
# page fetches. Unchanged files are left as they are.
file(READ ${FROM}/RESOURCE.MAP map HEX)
# The archive's name: the map's bytes from offset 6 up to a zero byte, at most 13 of them.
set(archive "")
foreach(at RANGE 12 36 2)
  string(SUBSTRING "${map}" ${at} 2 byte)
  if(byte STREQUAL "00" OR byte STREQUAL "")
    break()
  endif()
  math(EXPR code "0x${byte}")
  string(ASCII ${code} char)
  string(APPEND archive "${char}")
endforeach()
file(GLOB sounds RELATIVE ${FROM} ${FROM}/sound*.wav)
list(SORT sounds COMPARE NATURAL)
set(names RESOURCE.MAP ${archive} ${sounds})

file(MAKE_DIRECTORY ${TO})
set(manifest "")
foreach(name ${names})
  if(NOT EXISTS ${FROM}/${name})
    message(FATAL_ERROR "The island has no ${name} in ${FROM}")
  endif()
  file(COPY_FILE ${FROM}/${name} ${TO}/${name} ONLY_IF_DIFFERENT)
  string(APPEND manifest "${name}\n")
endforeach()
file(CONFIGURE OUTPUT ${TO}/manifest.txt CONTENT "${manifest}")
