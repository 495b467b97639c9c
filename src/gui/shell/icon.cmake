# The application icon: data/icons/org.corvalen.dovez.svg drawn at the sizes
# the desktop's icon theme takes (installed by cmake/install.cmake), and its
# 32 px image compiled into the program as the window's default icon.
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)
set(CORVALEN_ICON_SOURCE ${CMAKE_SOURCE_DIR}/data/icons/${CORVALEN_APP_ID}.svg)
set(CORVALEN_ICON_PNGS)
foreach(side ${CORVALEN_ICON_SIDES})
  set(png ${CORVALEN_ICON_BUILD_DIR}/hicolor/${side}x${side}/apps/${CORVALEN_APP_ID}.png)
  get_filename_component(png_dir ${png} DIRECTORY)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${png_dir}
    COMMAND ${RSVG_CONVERT_EXECUTABLE} --width ${side} --height ${side} --format png --output ${png}
      ${CORVALEN_ICON_SOURCE}
    DEPENDS ${CORVALEN_ICON_SOURCE}
    COMMENT "Drawing the ${side} px icon"
    VERBATIM)
  list(APPEND CORVALEN_ICON_PNGS ${png})
endforeach()

set(CORVALEN_WINDOW_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/window_icon_data.cpp)
add_custom_command(
  OUTPUT ${CORVALEN_WINDOW_ICON_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND corvalen-embed-icon 32 ${CORVALEN_ICON_BUILD_DIR}/hicolor/32x32/apps/${CORVALEN_APP_ID}.png
    ${CORVALEN_WINDOW_ICON_SOURCE}
  DEPENDS corvalen-embed-icon ${CORVALEN_ICON_PNGS}
  COMMENT "Embedding the window icon"
  VERBATIM)
target_sources(corvalen_gui PRIVATE ${CORVALEN_WINDOW_ICON_SOURCE})
