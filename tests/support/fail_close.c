// Preloaded into the tool by the tests: close() of a descriptor of the file
// named TAVRINEL_FAIL_CLOSE_OF (a last path component) closes it and fails
// with EIO, as a network file system's close does when the data written
// behind could not be stored.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int close_fn(int);

static int names_file(int fd, const char *name) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    const char *last = strrchr(path, '/');
    return strcmp(last != NULL ? last + 1 : path, name) == 0;
}

int close(int fd) {
    close_fn *real = (close_fn *)dlsym(RTLD_NEXT, "close");
    const char *name = getenv("TAVRINEL_FAIL_CLOSE_OF");
    if (name == NULL || !names_file(fd, name)) return real(fd);
    real(fd);
    errno = EIO;
    return -1;
}
