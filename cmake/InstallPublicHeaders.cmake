# Runs at installation. A header is public if it exports something, or if a public header includes it.
cmake_minimum_required(VERSION 3.25)

cmake_path(ABSOLUTE_PATH header_folder BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}/")
file(GLOB_RECURSE headers RELATIVE "${source_folder}" "${source_folder}/vpn/*.h")

foreach(header IN LISTS headers)
    file(STRINGS "${source_folder}/${header}" exports REGEX "ZP_EXPORT" LIMIT_COUNT 1)
    if(exports)
        list(APPEND waiting ${header})
    endif()
endforeach()

while(waiting)
    list(POP_FRONT waiting header)
    if(header IN_LIST installed)
        continue()
    endif()
    list(APPEND installed ${header})
    cmake_path(GET header PARENT_PATH folder)
    file(INSTALL "${source_folder}/${header}" DESTINATION "${header_folder}/${folder}")

    file(STRINGS "${source_folder}/${header}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]vpn/")
    list(TRANSFORM includes REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]+)[\">].*" "\\1")
    list(APPEND waiting ${includes})
endwhile()
