# brindle_image_types(<manifest text> <id variable> <types variable>)
#
# Reads a plug-in manifest's `id` and the image MIME types of its `mime`
# list (which may span lines: mime = [ "a", "b", ]) into the two variables,
# the types as a CMake list; both are empty when the manifest claims no
# image type. The thumbnailer entries and the KIO plug-in's metadata are
# made from these, so every desktop gets the same types.
function(brindle_image_types text id_var types_var)
  set(${id_var} "" PARENT_SCOPE)
  set(${types_var} "" PARENT_SCOPE)
  if(NOT text MATCHES "(^|\n)id = \"([^\"\n]+)\"")
    return()
  endif()
  set(id "${CMAKE_MATCH_2}")
  if(NOT text MATCHES "(^|\n)mime = \\[([^]]*)\\]")
    return()
  endif()
  string(REGEX MATCHALL "\"[^\"]*\"" quoted "${CMAKE_MATCH_2}")
  set(types "")
  foreach(q IN LISTS quoted)
    string(REPLACE "\"" "" type "${q}")
    if(type MATCHES "^image/")
      list(APPEND types "${type}")
    endif()
  endforeach()
  if(types)
    set(${id_var} "${id}" PARENT_SCOPE)
    set(${types_var} "${types}" PARENT_SCOPE)
  endif()
endfunction()
