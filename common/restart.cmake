# Restarting the PC (restart.h) and the install root (install_root.h) belong to every
# process's common operations.
target_sources(krv_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/restart.cpp ${CMAKE_CURRENT_LIST_DIR}/install_root.cpp)
