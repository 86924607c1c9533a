/* The floor of a pass that finds every file in place: one fstatat per path,
 * links followed as the engine's check follows them, against a descriptor of
 * the folder the paths are relative to. Prints how long the loop itself took
 * ("inner=<seconds>"), without reading the list:
 *
 *   stat-loop FOLDER FILES      FILES: one relative path a line
 *
 * Fails when a path is missing or not a regular file, so the anchor cannot
 * be cheap by finding nothing. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static double seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: stat-loop FOLDER FILES\n");
        return 2;
    }
    FILE* list = fopen(argv[2], "r");
    if (!list) {
        perror(argv[2]);
        return 2;
    }
    size_t count = 0, capacity = 1024;
    char** paths = malloc(capacity * sizeof *paths);
    char* line = NULL;
    size_t length = 0;
    ssize_t got;
    while ((got = getline(&line, &length, list)) > 0) {
        if (line[got - 1] == '\n')
            line[got - 1] = '\0';
        if (count == capacity)
            paths = realloc(paths, (capacity *= 2) * sizeof *paths);
        paths[count++] = strdup(line);
    }
    fclose(list);
    int folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        perror(argv[1]);
        return 2;
    }

    double start = seconds();
    size_t bad = 0;
    for (size_t i = 0; i < count; ++i) {
        struct stat info;
        if (fstatat(folder, paths[i], &info, 0) != 0 || !S_ISREG(info.st_mode))
            ++bad;
    }
    double inner = seconds() - start;
    if (bad) {
        fprintf(stderr, "%zu of %zu paths are not regular files\n", bad, count);
        return 1;
    }
    printf("inner=%.6f\n", inner);
    return 0;
}
