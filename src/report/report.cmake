# The HTML report. Its rasters are encoded and decoded with libpng, zlib and
# libjpeg (Debian: libpng-dev, zlib1g-dev, libjpeg-dev), linked as shared
# libraries, so that the Debian package declares them and takes their
# security updates. OBPARSER_STATIC_IMAGE_LIBS links their static archives
# instead, for a program to copy to a machine without them.
target_sources(obcore PRIVATE
  src/report/stats.cpp
  src/report/raster.cpp
  src/report/stimulus_file.cpp
  src/report/stimulus_cache.cpp
  src/report/svg.cpp
  src/report/html.cpp
  src/report/recording.cpp
  src/report/recording_page.cpp
  src/report/rules_page.cpp
  src/report/areas_page.cpp
  src/report/study_page.cpp
  src/report/sink.cpp
)
find_path(OB_PNG_INCLUDE png.h REQUIRED)
find_path(OB_JPEG_INCLUDE jpeglib.h REQUIRED)
option(OBPARSER_STATIC_IMAGE_LIBS "Link libpng, libjpeg and zlib statically" OFF)
if(OBPARSER_STATIC_IMAGE_LIBS)
  find_library(OB_PNG_LIB NAMES libpng16.a libpng.a REQUIRED)
  find_library(OB_JPEG_LIB NAMES libjpeg.a REQUIRED)
  find_library(OB_Z_LIB NAMES libz.a REQUIRED)
else()
  find_library(OB_PNG_SHARED_LIB NAMES png16 png REQUIRED)
  find_library(OB_JPEG_SHARED_LIB NAMES jpeg REQUIRED)
  find_library(OB_Z_SHARED_LIB NAMES z REQUIRED)
  set(OB_PNG_LIB ${OB_PNG_SHARED_LIB})
  set(OB_JPEG_LIB ${OB_JPEG_SHARED_LIB})
  set(OB_Z_LIB ${OB_Z_SHARED_LIB})
endif()
target_include_directories(obcore PRIVATE ${OB_PNG_INCLUDE} ${OB_JPEG_INCLUDE})
target_link_libraries(obcore PUBLIC ${OB_PNG_LIB} ${OB_JPEG_LIB} ${OB_Z_LIB} m)
