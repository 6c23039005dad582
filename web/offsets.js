// A JavaScript library of the module (--js-library), in place of three of emscripten's own: 3.1.6's
// pread, pwrite and ftruncate keep only the low 32 bits of a file's offset, read as a signed number,
// so past 2 GiB a read comes from elsewhere in the file (a 2.2 GB data file gave records from near
// its end, and the table seemed to end at an end mark), and a write or a cut lands elsewhere. These
// take the whole offset.
mergeInto(LibraryManager.library, {
  fd_pread__deps: ['$SYSCALLS', '$FS'],
  fd_pread: function (fd, iov, iovcnt, offset, pnum) {
    try {
      var stream = SYSCALLS.getStreamFromFD(fd);
      HEAP32[pnum >> 2] = SYSCALLS.doReadv(stream, iov, iovcnt, Number(offset));
      return 0;
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return e.errno;
    }
  },
  fd_pwrite__deps: ['$SYSCALLS', '$FS'],
  fd_pwrite: function (fd, iov, iovcnt, offset, pnum) {
    try {
      var stream = SYSCALLS.getStreamFromFD(fd);
      HEAP32[pnum >> 2] = SYSCALLS.doWritev(stream, iov, iovcnt, Number(offset));
      return 0;
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return e.errno;
    }
  },
  __syscall_ftruncate64__deps: ['$FS'],
  __syscall_ftruncate64: function (fd, low, high) {
    try {
      FS.ftruncate(fd, high * 4294967296 + (low >>> 0));
      return 0;
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return -e.errno;
    }
  },
});
