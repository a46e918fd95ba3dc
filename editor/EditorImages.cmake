# The five pictures the player surface falls back on, as the target trov_editor_images: the
# editor's folder builds it, and the fuzz build, which leaves that folder out, builds it too.
set(TROV_EDITOR_IMAGES_FOLDER ${CMAKE_CURRENT_LIST_DIR}/images)

function(trov_add_editor_images)
    # Made by tools/generate_default_images.py; compiled in as EditorImages::<name>_png.
    set(TROV_EDITOR_IMAGES
        ${TROV_EDITOR_IMAGES_FOLDER}/defaultBackgroundImage.png
        ${TROV_EDITOR_IMAGES_FOLDER}/defaultButtonImage.png
        ${TROV_EDITOR_IMAGES_FOLDER}/defaultFaderThumbImage.png
        ${TROV_EDITOR_IMAGES_FOLDER}/defaultMeterImage.png
        ${TROV_EDITOR_IMAGES_FOLDER}/defaultVuStripImage.png)
    # JUCE's juce_add_binary_data rewrites its list of the pictures at every configure, which
    # made every configure rebuild the pictures, the sources that include them and both plug-ins:
    # the same tool is run here from a list written only when it changes, and whenever a picture
    # changes. The tool leaves outputs whose text is unchanged untouched, which would keep the
    # rule out of date: they are touched after it.
    set(TROV_EDITOR_IMAGES_CODE ${CMAKE_CURRENT_BINARY_DIR}/editor_images/JuceLibraryCode)
    set(TROV_EDITOR_IMAGES_LIST ${TROV_EDITOR_IMAGES_CODE}/input_file_list)
    list(JOIN TROV_EDITOR_IMAGES "\n" TROV_EDITOR_IMAGES_LINES)
    file(CONFIGURE OUTPUT ${TROV_EDITOR_IMAGES_LIST} CONTENT "${TROV_EDITOR_IMAGES_LINES}\n" @ONLY)
    set(TROV_EDITOR_IMAGES_OUTPUTS)
    list(LENGTH TROV_EDITOR_IMAGES TROV_EDITOR_IMAGE_COUNT)
    foreach(index RANGE 1 ${TROV_EDITOR_IMAGE_COUNT})
        list(APPEND TROV_EDITOR_IMAGES_OUTPUTS ${TROV_EDITOR_IMAGES_CODE}/BinaryData${index}.cpp)
    endforeach()
    list(APPEND TROV_EDITOR_IMAGES_OUTPUTS ${TROV_EDITOR_IMAGES_CODE}/EditorImages.h)
    add_custom_command(OUTPUT ${TROV_EDITOR_IMAGES_OUTPUTS}
        COMMAND juce::juceaide binarydata EditorImages EditorImages.h ${TROV_EDITOR_IMAGES_CODE}
            ${TROV_EDITOR_IMAGES_LIST}
        COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${TROV_EDITOR_IMAGES_OUTPUTS}
        DEPENDS ${TROV_EDITOR_IMAGES_LIST} ${TROV_EDITOR_IMAGES}
        VERBATIM)
    add_library(trov_editor_images STATIC ${TROV_EDITOR_IMAGES_OUTPUTS})
    target_include_directories(trov_editor_images INTERFACE ${TROV_EDITOR_IMAGES_CODE})
    target_compile_features(trov_editor_images PRIVATE cxx_std_17)
endfunction()
