# Writes the text catalogue out for one of its readers:
#   -D CATALOGUE=catalogue.json -D OUTPUT=file.cpp -D FORM=cpp -D FUNCTION=name
#       the C++ table: `std::span<const karvo::texts::Entry> name()` in namespace karvo::texts
#   -D CATALOGUE=catalogue.json -D OUTPUT=texts.js -D FORM=js -D LANGUAGE=en|tr
#       the built-in pages' script for one language: `window.karvoTexts`, the language's code and
#       its texts by English key as JSON (none for English: the keys are the English texts)
#
# The catalogue is a JSON object: for each part of the program, an array of pairs
# [English text, Turkish text]. The English text is the key that the code and the pages' markup
# use; an empty Turkish text leaves the English one in place. A catalogue is refused when an
# English text is empty or comes twice, when a text holds a tab or a line break, or when a Turkish
# text names other placeholders ("{folder}") than its English text.

cmake_minimum_required(VERSION 3.25)

function(refuse message)
  message(FATAL_ERROR "${CATALOGUE}: ${message}")
endfunction()

# The text as a string literal that C++ and JavaScript read alike.
function(quoted out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The placeholders of a text, sorted, as one string.
function(placeholders out text)
  string(REGEX MATCHALL "{[A-Za-z_]+}" found "${text}")
  list(SORT found)
  list(JOIN found " " found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(NOT FORM MATCHES "^(cpp|js)$")
  message(FATAL_ERROR "FORM must be cpp or js")
endif()
if(FORM STREQUAL "js" AND NOT LANGUAGE MATCHES "^(en|tr)$")
  message(FATAL_ERROR "LANGUAGE must be en or tr")
endif()
file(READ "${CATALOGUE}" catalogue)
string(JSON type ERROR_VARIABLE error TYPE "${catalogue}")
if(error)
  refuse("not JSON: ${error}")
endif()
if(NOT type STREQUAL "OBJECT")
  refuse("not an object of parts")
endif()

set(cpp_entries "")
set(js_entries "")
set(separator "")
string(JSON part_count LENGTH "${catalogue}")
if(part_count EQUAL 0)
  refuse("no texts")
endif()
math(EXPR last_part "${part_count} - 1")
foreach(part_index RANGE ${last_part})
  string(JSON part MEMBER "${catalogue}" ${part_index})
  string(JSON type TYPE "${catalogue}" "${part}")
  if(NOT type STREQUAL "ARRAY")
    refuse("the part \"${part}\" is not an array of pairs")
  endif()
  string(JSON count LENGTH "${catalogue}" "${part}")
  if(count EQUAL 0)
    continue()
  endif()
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON type TYPE "${catalogue}" "${part}" ${index})
    set(length 0)
    if(type STREQUAL "ARRAY")
      string(JSON length LENGTH "${catalogue}" "${part}" ${index})
    endif()
    if(NOT length EQUAL 2)
      refuse("entry ${index} of \"${part}\" is not a pair [English, Turkish]")
    endif()
    string(JSON english_type TYPE "${catalogue}" "${part}" ${index} 0)
    string(JSON turkish_type TYPE "${catalogue}" "${part}" ${index} 1)
    if(NOT english_type STREQUAL "STRING" OR NOT turkish_type STREQUAL "STRING")
      refuse("entry ${index} of \"${part}\" is not a pair of texts")
    endif()
    string(JSON english GET "${catalogue}" "${part}" ${index} 0)
    string(JSON turkish GET "${catalogue}" "${part}" ${index} 1)

    if(english STREQUAL "")
      refuse("entry ${index} of \"${part}\" has no English text")
    endif()
    if(english MATCHES "[\t\r\n]" OR turkish MATCHES "[\t\r\n]")
      refuse("\"${english}\": a text holds a tab or a line break")
    endif()
    # Variable names from a hash: an English text may hold any character.
    string(SHA1 seen "${english}")
    if(DEFINED seen_${seen})
      refuse("\"${english}\" comes twice")
    endif()
    set(seen_${seen} ON)
    if(NOT turkish STREQUAL "")
      placeholders(english_placeholders "${english}")
      placeholders(turkish_placeholders "${turkish}")
      if(NOT english_placeholders STREQUAL turkish_placeholders)
        refuse("\"${english}\": the Turkish text has the placeholders [${turkish_placeholders}], not [${english_placeholders}]")
      endif()
    endif()

    quoted(english_literal "${english}")
    quoted(turkish_literal "${turkish}")
    string(APPEND cpp_entries "        {${english_literal}, ${turkish_literal}},\n")
    if(NOT turkish STREQUAL "")
      string(APPEND js_entries "${separator}\n  ${english_literal}: ${turkish_literal}")
      set(separator ",")
    endif()
  endforeach()
endforeach()

if(cpp_entries STREQUAL "")
  refuse("no texts")
endif()

get_filename_component(source_name "${CATALOGUE}" NAME)
if(FORM STREQUAL "cpp")
  if(NOT FUNCTION MATCHES "^[a-z_]+$")
    message(FATAL_ERROR "FUNCTION must name the table's function")
  endif()
  set(content "// Generated from ${source_name} by catalogue.cmake. Do not edit.
#include \"texts/catalogue.hpp\"

namespace karvo::texts {

std::span<const Entry> ${FUNCTION}() {
    static constexpr Entry entries[] = {
${cpp_entries}    };
    return entries;
}

}  // namespace karvo::texts
")
else()
  if(LANGUAGE STREQUAL "en")
    set(js_entries "")
  endif()
  if(NOT js_entries STREQUAL "")
    string(APPEND js_entries "\n")
  endif()
  set(content "// Generated from ${source_name} by catalogue.cmake. Do not edit.
window.karvoTexts = {\"language\": \"${LANGUAGE}\", \"texts\": {${js_entries}}};
")
endif()

# Written only when it changed, so that what is built from it is not built again for nothing.
file(WRITE "${OUTPUT}.new" "${content}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
