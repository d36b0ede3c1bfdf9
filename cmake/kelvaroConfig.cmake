# find_package(kelvaro 1) gives the imported target kelvaro::kelvaro.
include(${CMAKE_CURRENT_LIST_DIR}/kelvaroTargets.cmake)
