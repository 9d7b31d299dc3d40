# The configure check of the product web site's address, over a table of addresses.
# Run with: cmake -DSOURCE_DIR=<repository> -P website_address_test.cmake
include("${SOURCE_DIR}/cmake/TarvoWebsiteAddress.cmake")
set(accepted
  "https://tarvo.example/" "https://www.tarvo-vpn.example/" "https://localhost/" "https://tarvo.example:8443/"
  "https://a.b/" "https://1.example/")
set(refused
  "http://tarvo.example/" "https://tarvo.example" "https://tarvo.example/about/" "https://tarvo.example/?a=1"
  "https://user:secret@tarvo.example/" "https://user@tarvo.example/" "garbage" "" "https:///"
  "https://./" "https://-/" "https://.../" "https://a..b/" "https://.tarvo.example/" "https://tarvo.example./"
  "https://-tarvo.example/" "https://tarvo-.example/" "https://tar vo.example/" "https://tarvo.example:/"
  "https://tarvo.example:0/" "https://tarvo.example:65536/" "https://tarvo.example:99999/"
  "https://tarvo.example:08443/" "ftp://tarvo.example/")
set(wrong "")
foreach(address IN LISTS accepted)
  tarvo_is_website_address("${address}" valid)
  if(NOT valid)
    list(APPEND wrong "refused '${address}'")
  endif()
endforeach()
foreach(address IN LISTS refused)
  tarvo_is_website_address("${address}" valid)
  if(valid)
    list(APPEND wrong "accepted '${address}'")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "the web site address check ${wrong}")
endif()
