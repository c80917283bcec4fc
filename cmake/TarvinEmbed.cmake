# tarvin_embed_files(<target> NAMESPACE <ns> FILES <files>...): compiles each file into <target> as
#   extern const std::string_view <ns>::<symbol>;
# where <symbol> is the file name with every character outside [A-Za-z0-9_] turned into "_"
# ("library_patches.json" -> library_patches_json). The bytes are kept exactly, with a NUL after
# them that the view leaves out. A file is regenerated when it changes.
set(TARVIN_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TarvinEmbedFile.cmake")

function(tarvin_embed_files target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  foreach(input IN LISTS ARG_FILES)
    get_filename_component(file_name "${input}" NAME)
    string(MAKE_C_IDENTIFIER "${file_name}" symbol)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}/${symbol}.cpp")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}"
              "-DNAMESPACE=${ARG_NAMESPACE}" "-DSYMBOL=${symbol}" -P "${TARVIN_EMBED_SCRIPT}"
      DEPENDS "${input}" "${TARVIN_EMBED_SCRIPT}"
      COMMENT "Embedding ${file_name}"
      VERBATIM)
    target_sources(${target} PRIVATE "${output}")
  endforeach()
endfunction()
