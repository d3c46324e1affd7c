// The C standard-library stream kind of channel.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../internal.h"
#include "ozm_lc/bio.h"

namespace ozm_lc {

namespace {

// Provides the channel kind that wraps a C FILE pointer, held in bio->ptr. Its handlers are
// reached through kStreamMethod, so they run after the checks in the general channel functions.
// bio->init says that a stream is attached, and bio->shutdown whether the channel closes it. A
// channel gets its stream from bio_open_file or bio_from_stream, or later through bio_set_stream
// and the filename functions, all of which but fopen in bio_open_file work by sending commands to
// file_ctrl.
void record_fopen_failure(const char *path, const char *mode) {
  OZM_PUT_ERROR(SYS, 0);
  err_add_error_texts(5, "fopen('", path, "','", mode, "')");
}

int file_write(Bio *bio, const char *data, int len) {
  if (!bio->init) return 0;
  // Written as one item of len bytes, so the result is all or nothing: a partial write is reported
  // as 0.
  if (fwrite(data, static_cast<size_t>(len), 1, static_cast<FILE *>(bio->ptr)) != 1) return 0;
  return len;
}

int file_read(Bio *bio, char *buf, int len) {
  if (!bio->init) return 0;
  FILE *f = static_cast<FILE *>(bio->ptr);
  size_t n = fread(buf, 1, static_cast<size_t>(len), f);
  // fread returns 0 both at end of file and on error, and ferror tells them apart: the end gives
  // 0, an error -1. Bytes read before an error are still returned.
  if (n == 0 && ferror(f)) {
    OZM_PUT_ERROR(SYS, 0);
    OZM_PUT_ERROR(BIO, OZM_ERR_LIB_SYS);
    return -1;
  }
  return static_cast<int>(n);
}

int file_gets(Bio *bio, char *buf, int size) {
  if (size == 0) return 0;
  // fgets keeps the newline and stores at most size - 1 characters. End of file and errors both
  // give 0 with an empty string in buf.
  if (fgets(buf, size, static_cast<FILE *>(bio->ptr)) == nullptr) {
    buf[0] = '\0';
    return 0;
  }
  return static_cast<int>(strlen(buf));
}

// A stream the channel doesn't own is left open, with ptr and init untouched. Otherwise both are
// cleared, so a second call won't close the stream again.
int file_destroy(Bio *bio) {
  if (!bio->shutdown) return 1;
  if (bio->init && bio->ptr != nullptr) {
    fclose(static_cast<FILE *>(bio->ptr));
    bio->ptr = nullptr;
  }
  bio->init = 0;
  return 1;
}

long file_ctrl(Bio *bio, int cmd, long num, void *ptr) {
  FILE *f = static_cast<FILE *>(bio->ptr);
  switch (cmd) {
    // A rewind is a seek to offset 0. Both return fseek's result, where 0 means success, unlike
    // most other commands here.
    case OZM_BIO_CTRL_RESET:
      num = 0;
      [[fallthrough]];
    case OZM_BIO_C_FILE_SEEK:
      return fseek(f, num, SEEK_SET);
    case OZM_BIO_CTRL_EOF:
      return feof(f);
    case OZM_BIO_C_FILE_TELL:
    case OZM_BIO_CTRL_INFO:
      return ftell(f);
    case OZM_BIO_C_SET_FILE_PTR:
      // The former stream must be dealt with before shutdown is overwritten, since file_destroy
      // uses the old flag to decide whether to close it.
      file_destroy(bio);
      bio->shutdown = static_cast<int>(num & OZM_BIO_CLOSE);
      bio->ptr = ptr;
      bio->init = 1;
      // No text translation on this platform: text and binary are the same.
      return 1;
    case OZM_BIO_C_SET_FILENAME: {
      file_destroy(bio);
      bio->shutdown = static_cast<int>(num & OZM_BIO_CLOSE);
      const char *mode;
      // Append is tested first and wins over write. Read plus write gives "rb+", which needs an
      // existing file and keeps its contents, while write alone gives "wb", which empties the
      // file.
      if (num & OZM_BIO_FP_APPEND) {
        mode = (num & OZM_BIO_FP_READ) ? "ab+" : "ab";
      } else if ((num & OZM_BIO_FP_READ) && (num & OZM_BIO_FP_WRITE)) {
        mode = "rb+";
      } else if (num & OZM_BIO_FP_WRITE) {
        mode = "wb";
      } else if (num & OZM_BIO_FP_READ) {
        mode = "rb";
      } else {
        OZM_PUT_ERROR(BIO, OZM_BIO_R_BAD_FOPEN_MODE);
        return 0;
      }
      const char *path = static_cast<const char *>(ptr);
      FILE *opened = fopen(path, mode);
      if (opened == nullptr) {
        record_fopen_failure(path, mode);
        OZM_PUT_ERROR(BIO, OZM_ERR_LIB_SYS);
        return 0;
      }
      bio->ptr = opened;
      bio->init = 1;
      return 1;
    }
    case OZM_BIO_C_GET_FILE_PTR:
      if (ptr != nullptr) *static_cast<FILE **>(ptr) = f;
      return 1;
    case OZM_BIO_CTRL_GET_CLOSE:
      return bio->shutdown;
    case OZM_BIO_CTRL_SET_CLOSE:
      bio->shutdown = static_cast<int>(num);
      return 1;
    case OZM_BIO_CTRL_FLUSH:
      // fflush returns 0 on success, so the comparison turns it into the usual 1.
      return fflush(f) == 0;
    default:
      return 0;
  }
}

// The three null hooks are text write, create and control callback. bio_write_text therefore falls
// back to file_write, and a new channel stays uninitialized until a stream is attached.
const BioMethod kStreamMethod = {
    OZM_BIO_TYPE_FILE, "FILE pointer", file_write, file_read,    nullptr,
    file_gets,         file_ctrl,      nullptr,    file_destroy, nullptr,
};

}  // namespace

const BioMethod *bio_stream_method(void) {
  return &kStreamMethod;
}

Bio *bio_open_file(const char *path, const char *mode) {
  FILE *f = fopen(path, mode);
  if (f == nullptr) {
    // errno is saved at once because recording the error may change it before it is tested below.
    int saved = errno;
    record_fopen_failure(path, mode);
    OZM_PUT_ERROR(BIO, saved == ENOENT ? OZM_BIO_R_NO_SUCH_FILE : OZM_BIO_R_SYS_LIB);
    return nullptr;
  }
  Bio *bio = bio_from_stream(f, OZM_BIO_CLOSE);
  // No channel took ownership of the stream, so it must be closed here.
  if (bio == nullptr) fclose(f);
  return bio;
}

// With OZM_BIO_CLOSE the channel closes the stream on release. If null is returned, the stream
// still belongs to the caller.
Bio *bio_from_stream(FILE *stream, int close_flag) {
  Bio *bio = bio_create(&kStreamMethod);
  if (bio == nullptr) return nullptr;
  bio_control(bio, OZM_BIO_C_SET_FILE_PTR, close_flag, stream);
  return bio;
}

int bio_get_stream(Bio *bio, FILE **out) {
  return static_cast<int>(bio_control(bio, OZM_BIO_C_GET_FILE_PTR, 0, out));
}
int bio_set_stream(Bio *bio, FILE *stream, int flags) {
  return static_cast<int>(bio_control(bio, OZM_BIO_C_SET_FILE_PTR, flags, stream));
}
int bio_read_filename(Bio *bio, const char *path) {
  return static_cast<int>(bio_control(bio, OZM_BIO_C_SET_FILENAME, OZM_BIO_CLOSE | OZM_BIO_FP_READ,
                                      const_cast<char *>(path)));
}
int bio_write_filename(Bio *bio, const char *path) {
  return static_cast<int>(bio_control(bio, OZM_BIO_C_SET_FILENAME, OZM_BIO_CLOSE | OZM_BIO_FP_WRITE,
                                      const_cast<char *>(path)));
}
int bio_append_filename(Bio *bio, const char *path) {
  return static_cast<int>(bio_control(bio, OZM_BIO_C_SET_FILENAME,
                                      OZM_BIO_CLOSE | OZM_BIO_FP_APPEND, const_cast<char *>(path)));
}
int bio_rw_filename(Bio *bio, const char *path) {
  return static_cast<int>(bio_control(bio, OZM_BIO_C_SET_FILENAME,
                                      OZM_BIO_CLOSE | OZM_BIO_FP_READ | OZM_BIO_FP_WRITE,
                                      const_cast<char *>(path)));
}
long bio_tell(Bio *bio) {
  return bio_control(bio, OZM_BIO_C_FILE_TELL, 0, nullptr);
}
// Returns 0 on success, as fseek does. The offset counts from the start of the file.
int bio_seek(Bio *bio, long offset) {
  return static_cast<int>(bio_control(bio, OZM_BIO_C_FILE_SEEK, offset, nullptr));
}

}  // namespace ozm_lc
