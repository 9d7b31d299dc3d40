# Whether an address is an https address of a host name (dot-separated labels of letters, digits
# and inner hyphens), an optional port from 1 to 65535, and the path "/" alone: no credentials,
# no query. Sets <result> to TRUE or FALSE.
function(tarvo_is_website_address address result)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(valid FALSE)
  if(address MATCHES "^https://(${label}\\.)*${label}(:[0-9]+)?/$")
    set(valid TRUE)
    if(address MATCHES ":([0-9]+)/$")
      set(port "${CMAKE_MATCH_1}")
      if(port MATCHES "^0" OR port GREATER 65535)
        set(valid FALSE)
      endif()
    endif()
  endif()
  set(${result} ${valid} PARENT_SCOPE)
endfunction()
