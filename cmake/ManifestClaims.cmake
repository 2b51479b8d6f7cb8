# What a plug-in manifest claims, read the way hosts read it, for the files
# made from the manifests at install time (the thumbnailer entries, the KIO
# plug-in's metadata, the vifm snippet), so that every client gets the same
# extensions and types as the plug-ins declare.
#
# brindle_manifest_claims(<manifest text> <id var> <extensions var> <types var>)
#   The manifest's `id`, and its `extensions` and `mime` lists (which may span
#   lines: mime = [ "a", "b", ]) as CMake lists; all empty without an id.
# brindle_image_types(<manifest text> <id var> <types var>)
#   The id and the image MIME types only; both empty when the manifest claims
#   no image type.

# The quoted strings of the list `key = [ ... ]` of `text`.
function(brindle_manifest_list text key out_var)
  set(values "")
  if(text MATCHES "(^|\n)${key} = \\[([^]]*)\\]")
    string(REGEX MATCHALL "\"[^\"]*\"" quoted "${CMAKE_MATCH_2}")
    foreach(q IN LISTS quoted)
      string(REPLACE "\"" "" value "${q}")
      list(APPEND values "${value}")
    endforeach()
  endif()
  set(${out_var} "${values}" PARENT_SCOPE)
endfunction()

function(brindle_manifest_claims text id_var extensions_var types_var)
  set(${id_var} "" PARENT_SCOPE)
  set(${extensions_var} "" PARENT_SCOPE)
  set(${types_var} "" PARENT_SCOPE)
  if(NOT text MATCHES "(^|\n)id = \"([^\"\n]+)\"")
    return()
  endif()
  set(${id_var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  brindle_manifest_list("${text}" extensions extensions)
  brindle_manifest_list("${text}" mime types)
  set(${extensions_var} "${extensions}" PARENT_SCOPE)
  set(${types_var} "${types}" PARENT_SCOPE)
endfunction()

function(brindle_image_types text id_var types_var)
  brindle_manifest_claims("${text}" id extensions all_types)
  set(types "")
  foreach(type IN LISTS all_types)
    if(type MATCHES "^image/")
      list(APPEND types "${type}")
    endif()
  endforeach()
  if(NOT types)
    set(id "")
  endif()
  set(${id_var} "${id}" PARENT_SCOPE)
  set(${types_var} "${types}" PARENT_SCOPE)
endfunction()
