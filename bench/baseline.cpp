// baseline: the yardstick for OBparser's speed.
//
// The whole job written the classic way: C stdio, fscanf with the export
// formats, fgetc line skips, fprintf per field, fixed buffers and no checks
// of any read. It exists only to be timed against OBparser on well-formed
// input, where it must write the very same two summary files. For that it
// follows OBparser where OBparser deliberately differs from the classic
// program on such input: intervals, the limit and the observation time are
// 64-bit, a duration is read back whole rather than as six characters, and
// the fixation store grows instead of holding 301 rows. Malformed input is
// not its business.
//
// Usage: baseline EVD FXD keys viewTime   (summary files go to the working
// directory)

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kSeparator[] = "__________________________________________________________\n";

void openOrExit(FILE** f, const char* name, const char* mode) {
  *f = std::fopen(name, mode);
  if (*f == nullptr) {
    std::printf("Error opening file '%s'!!!\nExiting...\n", name);
    std::exit(1);
  }
}

void skipLines(FILE* f, int n) {
  int c;
  while (n > 0 && (c = std::fgetc(f)) != EOF)
    if (c == '\n') --n;
}

void parseEVD(const char* path, long long viewTime, const char* keys) {
  char fileName[1000], aux[100], subject[100], recording[100], event[100], image[100], imgName[300];
  int timeStamp = 0, eventKey = 0, data1 = 0, data2 = 0;
  char key = 0;
  FILE* in;
  FILE* out;

  std::printf("%s", kSeparator);
  std::printf("Parsing EVD file...\n");
  std::fflush(stdout);

  // Census: stimuli and key presses.
  std::snprintf(fileName, sizeof fileName, "%s", path);
  openOrExit(&in, fileName, "r");
  int stimulusCount = 0;
  skipLines(in, 13);
  int keyPressCount = 0;
  do {
    if (std::fscanf(in, "%d\t %s\t", &timeStamp, event) == EOF) break;
    if (std::strcmp(event, "Keyboard") == 0) {
      std::fscanf(in, "%d\t %d\t %d %c\n", &eventKey, &data1, &data2, &key);
      ++keyPressCount;
    } else {
      ++stimulusCount;
      std::fscanf(in, "%d\t %d\t %d\t %s %s\n", &eventKey, &data1, &data2, image, imgName);
    }
  } while (!std::feof(in));
  std::fclose(in);
  if (stimulusCount == 0) {
    std::printf("Error in EVD file '%s'. Zero stimuli found. !!!\nExiting...\n", fileName);
    std::exit(1);
  }

  // Scoring and the event summary file.
  openOrExit(&in, fileName, "r");
  skipLines(in, 5);
  std::fscanf(in, "%s %s\n", aux, subject);
  std::fscanf(in, "%s %s\n", aux, recording);
  skipLines(in, 7);
  std::snprintf(fileName, sizeof fileName, "EVD__%s__%s.txt", recording, subject);
  openOrExit(&out, fileName, "w");
  std::fprintf(out, "%d\n", stimulusCount / 2);
  std::fprintf(out, "%s\n", subject);
  std::fprintf(out, "%s\n", recording);

  const long long limit = viewTime * 1000;
  const int nKeys = static_cast<int>(std::strlen(keys));
  int* keyCounts = static_cast<int*>(std::calloc(static_cast<size_t>(nKeys) + 1, sizeof(int)));
  int* overtimeCounts = static_cast<int*>(std::calloc(static_cast<size_t>(nKeys) + 1, sizeof(int)));
  int onsetTime = 0, endTime = 0, value = 0, onTestImage = 0;
  long long observationTime = 0;
  do {
    if (std::fscanf(in, "%d\t %s\t", &timeStamp, event) == EOF) break;
    if (std::strcmp(event, "ShowSlide") == 0) {
      std::fscanf(in, "%d\t %d\t %d\t %s %s\n", &eventKey, &data1, &data2, image, imgName);
      if (keyPressCount == 0) {
        if (onTestImage == 1) {
          endTime = timeStamp;
          const long long interval = static_cast<long long>(endTime) - onsetTime;
          observationTime += interval;
          std::fprintf(out, " %6lld\n", interval);
          onTestImage = 0;
        } else {
          value = -1;
          onsetTime = timeStamp;
          std::fprintf(out, "%d %s\t %d", onsetTime, imgName, value);
          onTestImage = 1;
        }
      } else if (onTestImage == 1) {
        onTestImage = 0;
      } else {
        onsetTime = timeStamp;
        onTestImage = 1;
      }
    }
    value = -1;
    if (std::strcmp(event, "Keyboard") == 0) {
      std::fscanf(in, "%d\t %d\t %d %c\n", &eventKey, &data1, &data2, &key);
      endTime = timeStamp;
      const long long interval = static_cast<long long>(endTime) - onsetTime;
      for (int i = 0; i < nKeys; ++i) {
        if (key == keys[i]) {
          value = i;
          ++keyCounts[i];
          if (interval > limit) {
            value += 10;
            ++overtimeCounts[i];
          }
        }
      }
      std::fprintf(out, "%d %s\t %d %6lld\n", onsetTime, imgName, value, interval);
      observationTime += interval;
    } else if (std::strcmp(event, "ShowSlide") != 0) {
      skipLines(in, 1);
    }
  } while (!std::feof(in));

  std::printf("Parsed event data (EVD) for recording '%s' and subject '%s' was saved to:\n'%s'\n", recording,
              subject, fileName);
  std::fclose(out);
  std::fclose(in);

  std::printf("Experiment statistics:\n");
  std::printf("  - Number of shown visual stimuli: %d\n", stimulusCount / 2);
  std::printf("  - Number of keyboard responses  : %d\n", keyPressCount);
  std::printf("  - Average observation time      : %5.1f\n",
              static_cast<double>(observationTime) / static_cast<double>(stimulusCount));
  if (keyPressCount >= 1) {
    std::printf("  - Keys statistics: \n");
    for (int i = 0; i < nKeys; ++i)
      std::printf("       %c -\t %d\t ( %d overtimed)\n", keys[i], keyCounts[i], overtimeCounts[i]);
  }
  std::free(keyCounts);
  std::free(overtimeCounts);
}

void parseFXD(const char* path) {
  char fileName[1000], aux[100], subject[100], recording[100], auxString[300];
  int fixNo = 0, timeStamp = 0, fixDur = 0, GPX = 0, GPY = 0;
  int imgCount = 0, timeStart = 0, value = 0;
  long long imgDur = 0;
  FILE* fxd;
  FILE* evd;
  FILE* out;

  std::printf("%s", kSeparator);
  std::printf("Parsing FXD file...\n");
  std::fflush(stdout);

  std::snprintf(fileName, sizeof fileName, "%s", path);
  openOrExit(&fxd, fileName, "r");
  skipLines(fxd, 5);
  std::fscanf(fxd, "%s %s\n", aux, subject);
  std::fscanf(fxd, "%s %s\n", aux, recording);
  skipLines(fxd, 14);

  std::snprintf(fileName, sizeof fileName, "EVD__%s__%s.txt", recording, subject);
  openOrExit(&evd, fileName, "r");
  std::fscanf(evd, "%d\n%s\n%s\n", &imgCount, auxString, auxString);

  std::snprintf(fileName, sizeof fileName, "FXD__%s__%s.txt", recording, subject);
  openOrExit(&out, fileName, "w");
  std::fprintf(out, "%d\n", imgCount);
  std::fprintf(out, "%s\n", subject);
  std::fprintf(out, "%s\n", recording);

  // Four ints per fixation: time, duration, x, y. Grows by doubling, so that
  // no window is cut short.
  int rows = 301;
  int* store = static_cast<int*>(std::malloc(sizeof(int) * 4 * static_cast<size_t>(rows)));
  for (int i = 0; i < imgCount; i++) {
    // The duration is read whole (%lld), not as "%6d": a seventh digit
    // would otherwise put every later line out of step.
    std::fscanf(evd, "%d %s\t %d %lld\n", &timeStart, auxString, &value, &imgDur);
    const long long windowEnd = timeStart + imgDur;
    int count = 0;
    do {
      std::fscanf(fxd, "%d\t%d\t%d\t%d\t%d\n", &fixNo, &timeStamp, &fixDur, &GPX, &GPY);
      if (timeStart <= timeStamp && timeStamp <= windowEnd) {
        if (count == rows) {
          rows *= 2;
          store = static_cast<int*>(std::realloc(store, sizeof(int) * 4 * static_cast<size_t>(rows)));
        }
        int* row = store + 4 * count;
        row[0] = timeStamp;
        row[1] = fixDur;
        row[2] = GPX;
        row[3] = GPY;
        ++count;
      }
    } while (timeStamp <= windowEnd && !std::feof(fxd));
    std::fprintf(out, "%d  ", count);
    for (int k = 0; k < count; ++k) {
      const int* row = store + 4 * k;
      std::fprintf(out, "%d %d %d %d  ", row[0], row[1], row[2], row[3]);
    }
    std::fprintf(out, "\n");
  }
  std::free(store);

  std::fclose(fxd);
  std::fclose(evd);
  std::fclose(out);
  std::printf("Parsed fixation data (FXD) for recording '%s' and subject '%s' was saved to:\n'%s'\n", recording,
              subject, fileName);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::printf("usage: baseline EVD FXD keys viewTime\n");
    return 2;
  }
  parseEVD(argv[1], std::atoi(argv[4]), argv[3]);
  parseFXD(argv[2]);
  return 0;
}
