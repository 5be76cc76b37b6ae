# paint-floor: the least a Qt widgets program does to show every line of two channels at
# once (bench/paintfloor.cpp); bench/program.py measures it beside cat and Brisemer.
add_executable(paint-floor ${CMAKE_CURRENT_LIST_DIR}/paintfloor.cpp)
target_link_libraries(paint-floor PRIVATE Qt6::Widgets)
