# Finds OpenCV core and imgproc (pixels only: every picture format is read
# and written through its own library) and provides the imported target
# Quillon::OpenCV (as system headers: their own warnings are not ours). Uses
# OpenCV's own CMake package where there is one and falls back to locating the
# two libraries and their headers directly (Debian's split -dev packages ship
# no CMake package).
find_package(OpenCV 4 QUIET COMPONENTS core imgproc)

add_library(Quillon_OpenCV INTERFACE)
add_library(Quillon::OpenCV ALIAS Quillon_OpenCV)

if(OpenCV_FOUND)
    message(STATUS "OpenCV ${OpenCV_VERSION} from its CMake package")
    target_include_directories(Quillon_OpenCV SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(Quillon_OpenCV INTERFACE opencv_core opencv_imgproc)
else()
    find_path(QUILLON_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
    find_library(QUILLON_OPENCV_CORE opencv_core)
    find_library(QUILLON_OPENCV_IMGPROC opencv_imgproc)
    if(NOT QUILLON_OPENCV_INCLUDE_DIR OR NOT QUILLON_OPENCV_CORE OR NOT QUILLON_OPENCV_IMGPROC)
        message(FATAL_ERROR "OpenCV 4 (core, imgproc) not found. "
                            "On Debian: apt-get install libopencv-core-dev libopencv-imgproc-dev")
    endif()
    message(STATUS "OpenCV from ${QUILLON_OPENCV_INCLUDE_DIR}")
    target_include_directories(Quillon_OpenCV SYSTEM INTERFACE ${QUILLON_OPENCV_INCLUDE_DIR})
    target_link_libraries(Quillon_OpenCV INTERFACE ${QUILLON_OPENCV_CORE} ${QUILLON_OPENCV_IMGPROC})
endif()
