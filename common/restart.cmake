# Restarting the PC (restart.h) belongs to every process's common operations.
target_sources(krv_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/restart.cpp)
