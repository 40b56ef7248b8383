cmake_minimum_required(VERSION 3.21)
# Copies the demo island (the folder FROM) to the folder TO: the resource map, its archive and
# the sounds, without the build's own files; unchanged files are left as they are.
file(GLOB names RELATIVE ${FROM} ${FROM}/RESOURCE.* ${FROM}/sound*.wav)
if(NOT "RESOURCE.MAP" IN_LIST names)
  message(FATAL_ERROR "No RESOURCE.MAP in ${FROM}")
endif()
file(MAKE_DIRECTORY ${TO})
foreach(name ${names})
  file(COPY_FILE ${FROM}/${name} ${TO}/${name} ONLY_IF_DIFFERENT)
endforeach()
