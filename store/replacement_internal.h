// Replacement makes the replacement of an identity's files (certificate,
// key, CRL, trust file) and of key-provider keys survive a crash: whatever
// point a process dies at, the next operation on the same files finds the
// complete old state or the complete new one, and the old files are never
// gone while they are the only copy. Not installed.
//
// How: the replacing operation builds its new state in memory first. It
// then keeps every old file under a second name (FileBackup::Mode::
// kLinkAside, "TempFile%d.PEM" in the directory; the old file stays
// readable at its path) and every old key-provider key under a side name
// ("{key name}/previous": no instance name holds a '/'), and writes a
// record that says which backup holds what. Only then does it replace the
// files, each in one rename of a complete temporary file. When all are in
// place it marks the record committed, deletes the backups and the record.
//
// The record is "{stem}_replacement.rec" in the directory, written whole
// through a synced temporary file (WriteFileAtomic, 0600):
//   libcert replacement 1
//   state pending|committed
//   file {name in the directory}\t{backup's name, empty: there was no file}
//   key {key name}\t{side key name, empty: there was no key}
// one "file" or "key" line per protected item, in the order they were
// protected. Names hold no tab and no line break.
//
// The directory's lock (DirectoryLock, on the directory itself) is held
// from before the first backup until the record is gone, so no other
// process ever takes a running replacement for an interrupted one.
// Recovery, with that lock held: a pending record is rolled back (each
// backup renamed over its file in one step, a file that did not exist
// before deleted, each side key stored again under its name), a committed
// one finished (backups and side keys deleted); then the record goes. A
// recovery interrupted in turn is done again by the next one. Backups
// made before the record was written are second names of files still in
// place; whoever holds the lock deletes such a "TempFile%d.PEM" when it
// finds no record (nothing is lost by it).
#pragma once

#include <cerrno>
#include <vector>

#include "platform/cstring.h"
#include "platform/directory_lock_internal.h"
#include "store/file_backup.h"

namespace tovcert::store {

// What RecoverReplacement found and did.
enum class Recovery {
  kNothing,     // no record: nothing was interrupted
  kRolledBack,  // an interrupted replacement was undone: the old state is back
  kFinished,    // a committed replacement was finished: the new state stays
  kBusy,        // another process holds the lock (a replacement is running); nothing done
  kFailed,      // the record could not be acted on whole (an old file could not be put
                // back, a backup or side key could not be deleted, the record is
                // damaged); the record stays for the next try
};

// RecoverReplacement recovers an interrupted replacement of `stem`'s files
// in `directory` (ending with '/'), holding the directory's lock for the
// time; `wait`: wait for a running replacement to end (for a bounded time,
// see DirectoryLock::Acquire), else answer kBusy; kBusy too when the wait
// runs out.
// A process that already holds the lock through `held` passes it.
// `backup`, when not null, receives on kFailed the first backup that
// could not be put back (empty when the record itself is the trouble).
Recovery RecoverReplacement(const tovwin::CString& directory, const tovwin::CString& stem,
                            bool wait, tovwin::CString* backup = nullptr);

// DiscardReplacement, for the removal of the whole store: deletes the
// record of `stem` in `directory`, the backups and side keys it names, the
// orphaned second names (see above) and the record's temporary files,
// without putting anything back. The caller holds the directory's lock.
void DiscardReplacement(const tovwin::CString& directory, const tovwin::CString& stem);

// StemOf is the name of `fileSpec` without its directory and without its
// extension (the last '.' and what follows): the store's file stem for its
// certificate file.
tovwin::CString StemOf(const tovwin::CString& fileSpec);

// Replacement is one crash-safe replacement, for the replacing operation.
//
//   Replacement replacement(directory, stem);   // lock, recover
//   if (!replacement.Ready()) ...               // could not lock or recover: give up
//   replacement.Protect(file) ... ProtectKey(name) ...   // false: give up
//   replacement.Begin();                         // false: give up
//   ... replace the files, each in one rename ...
//   replacement.Commit();                        // false: Rollback()
//
// Giving up before Begin() changes nothing but deletes the backups made.
// The destructor rolls back what is neither committed nor rolled back.
class Replacement {
 public:
  Replacement(const tovwin::CString& directory, const tovwin::CString& stem);
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  // The constructor takes the directory's lock, waiting a bounded time for
  // another process's replacement to end (DirectoryLock::Acquire:
  // TOV_LOCK_WAIT_SECONDS, 60 seconds by default), then recovers what an
  // interrupted one left. When the lock cannot be taken the replacement is
  // not Ready, nothing is changed and GetError() is the lock's errno
  // (ETIMEDOUT: another process held it for the whole wait; see
  // TimedOut()).
  //
  // Ready: the lock is held and nothing interrupted is left over.
  bool Ready() const { return ready_; }
  // TimedOut: another process held the directory's lock for the whole
  // wait; nothing was looked at or changed.
  bool TimedOut() const { return !lock_.Held() && error_ == ETIMEDOUT; }

  // Protect keeps the file `fileSpec` (in the directory; it may be
  // missing) under a second name. False when that fails (FileBackup's
  // error in GetError) or the name cannot be recorded.
  [[nodiscard]] bool Protect(const tovwin::CString& fileSpec);
  // ProtectKey has Begin keep the key-provider key `keyName` under its
  // side name. False when the name cannot be recorded.
  [[nodiscard]] bool ProtectKey(const tovwin::CString& keyName);
  // Begin writes the pending record, then copies each key given to
  // ProtectKey to its side name (after the record, so that no side copy
  // is ever made that no record names). False when the record cannot be
  // written or a key cannot be read or copied; the caller gives up.
  [[nodiscard]] bool Begin();
  // Commit marks the record committed, then deletes the backups and the
  // record. False, with the record still pending, when the mark cannot be
  // written: the caller rolls back. True once the mark is written (a
  // backup that cannot be deleted is left to the next recovery).
  [[nodiscard]] bool Commit();
  // Rollback puts every protected file and key back and deletes the
  // record. True when all is back. False when something could not be put
  // back: the record then stays for the next recovery, and
  // GetKeptBackup() names the first backup that still holds an old file.
  // When all is back but a key's side copy cannot be deleted (the key
  // store cannot be rewritten on a full disk), the answer is true and the
  // record stays too, so that the next recovery deletes the copy.
  [[nodiscard]] bool Rollback();

  const tovwin::CString& GetKeptBackup() const { return kept_; }
  // GetError: the errno of the backup or write that failed; 0 when none.
  int GetError() const { return error_; }
  const tovwin::CString& GetRecordFileSpec() const { return record_; }

  // SideKeyName is the name under which ProtectKey keeps `keyName`.
  static tovwin::CString SideKeyName(const tovwin::CString& keyName);

 private:
  struct Item {
    bool key = false;
    tovwin::CString target;  // the file's path, or the key's name
    tovwin::CString backup;  // where the old copy is: a backup path or a side key name; empty when there was none
  };
  bool WriteRecord(const char* state);
  bool Finish();

  tovwin::CString directory_;
  tovwin::CString record_;
  tovplatform::DirectoryLock lock_;
  bool ready_ = false;
  bool begun_ = false;
  bool done_ = false;
  int error_ = 0;
  tovwin::CString kept_;
  std::vector<Item> items_;
};

}  // namespace tovcert::store
