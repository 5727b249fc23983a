// Runs the fuzz target over files given on the command line, for builds without libFuzzer and for
// replaying a corpus or a crash.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: %s FILE...\nRuns the fuzz target over each file.\n", argv[0]);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        FILE* file = fopen(argv[i], "rb");
        if (file == nullptr) {
            fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> bytes;
        int c;
        while ((c = fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        fclose(file);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    printf("replayed %d inputs\n", argc - 1);
    return 0;
}
