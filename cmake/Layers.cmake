# Each layer of the library sees only its own folders and those below it. Its target gets an include
# folder of its own in the build tree that holds links to just those subtrees of the repository, so an
# include keeps its spelling from the repository's root, `vpn/Common/...`, and one that points up the
# layers names a file that is not there.
#
#   zp_see_only(TARGET SUBTREE...)
function(zp_see_only target)
    set(folder ${PROJECT_BINARY_DIR}/layers/${target})
    file(REMOVE_RECURSE ${folder})
    foreach(subtree IN LISTS ARGN)
        cmake_path(GET subtree PARENT_PATH parent)
        file(MAKE_DIRECTORY ${folder}/${parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${subtree} ${folder}/${subtree} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PRIVATE ${folder})
    # A header reached through the links names itself from the repository's root in the log, as it
    # does everywhere else, and its own file in the debugging information.
    target_compile_options(${target} PRIVATE -fmacro-prefix-map=${folder}/= -fdebug-prefix-map=${folder}=${PROJECT_SOURCE_DIR})
    # What the target sees, one folder a line, for a compile of a file of one's own with its eyes.
    file(GENERATE OUTPUT ${folder}.includes CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n>\n")
endfunction()

# A header is compiled wherever it is included, perhaps only by a layer above its own, so each layer's
# headers are also compiled once by themselves with what that layer sees. The object is never linked.
# FOLDERS are spelled from the repository's root, INTERFACES from the folder itself, as `<zp/Files.h>`.
# With USER, they are compiled with only what a user of TARGET sees, as its public headers must be.
#
#   zp_check_headers(TARGET [USER] [FOLDERS FOLDER...] [INTERFACES FOLDER...])
function(zp_check_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "USER" "" "FOLDERS;INTERFACES")
    set(check ${target}_headers)
    if(arg_USER)
        set(check ${target}_public_headers)
    endif()
    set(includes "// Generated: the headers that ${check} compiles.\n")
    foreach(folder IN LISTS arg_INTERFACES)
        file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${folder} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        list(TRANSFORM headers REPLACE "(.+)" "#include <\\1>\n")
        string(APPEND includes ${headers})
    endforeach()
    foreach(folder IN LISTS arg_FOLDERS)
        file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        list(TRANSFORM headers REPLACE "(.+)" "#include \"\\1\"\n")
        string(APPEND includes ${headers})
    endforeach()
    set(source ${PROJECT_BINARY_DIR}/layers/${check}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "${includes}")
    add_library(${check} OBJECT ${source})
    if(NOT arg_USER)
        target_include_directories(${check} PRIVATE ${PROJECT_BINARY_DIR}/layers/${target})
    endif()
    target_link_libraries(${check} PRIVATE ${target})
endfunction()
