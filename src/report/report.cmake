# The HTML report. Its rasters are encoded and decoded with libpng, zlib and
# libjpeg (Debian: libpng-dev, zlib1g-dev, libjpeg-dev), linked from their
# static archives where those exist, so the program still needs only the C
# library at run time.
target_sources(obcore PRIVATE
  src/report/stats.cpp
  src/report/raster.cpp
  src/report/stimulus_file.cpp
  src/report/stimulus_cache.cpp
  src/report/svg.cpp
  src/report/html.cpp
  src/report/recording.cpp
  src/report/recording_page.cpp
  src/report/study_page.cpp
  src/report/sink.cpp
)
find_path(OB_PNG_INCLUDE png.h REQUIRED)
find_path(OB_JPEG_INCLUDE jpeglib.h REQUIRED)
find_library(OB_PNG_LIB NAMES libpng16.a libpng.a png16 png REQUIRED)
find_library(OB_JPEG_LIB NAMES libjpeg.a jpeg REQUIRED)
find_library(OB_Z_LIB NAMES libz.a z REQUIRED)
target_include_directories(obcore PRIVATE ${OB_PNG_INCLUDE} ${OB_JPEG_INCLUDE})
target_link_libraries(obcore PUBLIC ${OB_PNG_LIB} ${OB_JPEG_LIB} ${OB_Z_LIB} m)
