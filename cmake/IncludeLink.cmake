# Makes a folder's headers reachable as "<name>/header.h" for the targets that
# link it, and for no one else: a wrong-way include then fails to compile.
function(wallet_public_headers target name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/include)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/${name})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${dir}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
