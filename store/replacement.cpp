#include "store/replacement_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/growable_buffer.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/secure.h"
#include "platform/util.h"

namespace tovcert::store {

namespace {

constexpr char kRecordSuffix[] = "_replacement.rec";
constexpr char kRecordHeader[] = "libcert replacement 1";
constexpr char kSideKeySuffix[] = "/previous";

tovwin::CString RecordFileSpec(const tovwin::CString& directory, const tovwin::CString& stem) {
  return directory + stem + kRecordSuffix;
}

bool Recordable(const tovwin::CString& name) {
  const std::string& text = name.str();
  return text.find_first_of("\t\n\r") == std::string::npos;
}

// The name of `fileSpec` in `directory`, or empty when it lies elsewhere.
tovwin::CString NameIn(const tovwin::CString& directory, const tovwin::CString& fileSpec) {
  const std::string& dir = directory.str();
  const std::string& file = fileSpec.str();
  if (file.size() <= dir.size() || file.compare(0, dir.size(), dir) != 0) return tovwin::CString();
  const std::string name = file.substr(dir.size());
  if (name.find('/') != std::string::npos) return tovwin::CString();
  return tovwin::CString(name.c_str());
}

struct RecordItem {
  bool key = false;
  tovwin::CString target;  // name in the directory, or key name
  tovwin::CString backup;  // name in the directory, or side key name; empty: none
};

struct Record {
  bool committed = false;
  std::vector<RecordItem> items;
};

// Parses the record's text; false for a text that is not a whole record.
bool ParseRecord(const std::string& text, Record& record) {
  std::size_t at = 0;
  int line = 0;
  bool stated = false;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // every line ends, the last one too
    const std::string_view row(text.data() + at, end - at);
    at = end + 1;
    if (line++ == 0) {
      if (row != kRecordHeader) return false;
      continue;
    }
    if (row == "state pending" || row == "state committed") {
      record.committed = row == "state committed";
      stated = true;
      continue;
    }
    const bool key = row.substr(0, 4) == "key ";
    if (!key && row.substr(0, 5) != "file ") return false;
    const std::string_view rest = row.substr(key ? 4 : 5);
    const std::size_t tab = rest.find('\t');
    if (tab == std::string_view::npos || tab == 0) return false;
    RecordItem item;
    item.key = key;
    item.target = tovwin::CString(std::string(rest.substr(0, tab)).c_str());
    item.backup = tovwin::CString(std::string(rest.substr(tab + 1)).c_str());
    record.items.push_back(item);
  }
  return stated;
}

bool DeleteKey(const tovwin::CString& keyName) {
  tovwin::CRegKey key;
  const long opened =
      key.Open(tovwin::kRegistryRootFile, tovutil::GetProductRegistryKey(), tovwin::kRegOpenToChange);
  if (opened == tovwin::kRegFileNotFound) return true;
  if (opened != tovwin::kRegSuccess) return false;
  const long deleted = key.RecurseDeleteKey(keyName);
  return deleted == tovwin::kRegSuccess || deleted == tovwin::kRegFileNotFound;
}

// CopyKey stores the key-provider key `from` again under `to`. False when
// `from` does not open or `to` cannot be written.
bool CopyKey(const tovwin::CString& from, const tovwin::CString& to) {
  libsecure::IKeyProvider* provider = libsecure::GetKeyProvider();
  CGrowableBuffer bytes(16);
  return provider->LoadKey(from, bytes) && provider->SaveKey(bytes, to);
}

bool DeleteFileIfThere(const tovwin::CString& fileSpec) {
  if (!tovplatform::FileExistsNoFollow(fileSpec)) return true;
  return tovplatform::FileDelete(fileSpec) || !tovplatform::FileExistsNoFollow(fileSpec);
}

// Puts one protected item back: the old file over the new one, or the new
// file deleted where there was none; the old key stored again and its
// side copy deleted, or the new key deleted where there was none. A
// backup that is gone was put back already (the record outlives it).
// False when the old state of the item is not back. `copyLeft` is set
// when it is back but its side copy could not be deleted (a full disk
// refuses the key store's rewrite): the record, the only note of that
// copy, must then stay for the next recovery to delete it.
bool PutBackItem(const tovwin::CString& directory, const RecordItem& item, bool& copyLeft) {
  if (item.key) {
    if (item.backup.IsEmpty()) return DeleteKey(item.target);
    libsecure::IKeyProvider* provider = libsecure::GetKeyProvider();
    CGrowableBuffer old(16);
    if (!provider->LoadKey(item.backup, old)) {
      // No side copy: it was put back and deleted already, or never made
      // whole (the key was not replaced then).
      return provider->FindKey(item.backup) == libsecure::KeyPresence::kAbsent;
    }
    CGrowableBuffer current(16);
    const bool same = provider->LoadKey(item.target, current) &&
                      current.GetSize() == old.GetSize() &&
                      std::equal(old.GetData(), old.GetData() + old.GetSize(), current.GetData());
    if (!same && !provider->SaveKey(old, item.target)) return false;
    if (!DeleteKey(item.backup)) copyLeft = true;
    return true;
  }
  const tovwin::CString target = directory + item.target;
  if (item.backup.IsEmpty()) return DeleteFileIfThere(target);
  const tovwin::CString backup = directory + item.backup;
  if (!tovplatform::FileExistsNoFollow(backup)) return true;
  return FileBackup::PutBack(backup, target);
}

// Deletes one item's backup once the new state is in place for good.
bool DropBackup(const tovwin::CString& directory, const RecordItem& item) {
  if (item.backup.IsEmpty()) return true;
  if (item.key) return DeleteKey(item.backup);
  return DeleteFileIfThere(directory + item.backup);
}

bool IsBackupName(std::string_view name) {
  constexpr std::string_view prefix = "TempFile";
  constexpr std::string_view suffix = ".PEM";
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Deletes every "TempFile%d.PEM" of `directory` that is a second name of
// another file there: a backup made before its record was written, whose
// file is still in place. Run only with the directory's lock held, when
// no record of the directory's stems is pending (a pending record's
// backups that still share their file are equally safe to lose: the
// recovery finds them gone and the file unchanged).
void DropOrphanedLinks(const tovwin::CString& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory.str(), error)) {
    names.push_back(entry.path().filename().string());
  }
  for (const std::string& name : names) {
    if (!IsBackupName(name)) continue;
    const tovwin::CString backup = directory + name.c_str();
    for (const std::string& other : names) {
      if (IsBackupName(other)) continue;
      if (tovplatform::IsSameFile(backup, directory + other.c_str())) {
        tovplatform::FileDelete(backup);
        break;
      }
    }
  }
}

// LeftOver is true when a replacement of `stem` in `directory` left
// something behind without a record: a backup that is a second name of a
// file (made before the record was written) or a part-written record.
bool LeftOver(const tovwin::CString& directory, const tovwin::CString& stem) {
  const std::string recordTemporary = (stem + kRecordSuffix).str() + ".tmp-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory.str(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, recordTemporary.size(), recordTemporary) == 0) return true;
    if (!IsBackupName(name)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_nlink > 1) return true;
  }
  return false;
}

// RecoverLocked is RecoverReplacement with the lock held.
Recovery RecoverLocked(const tovwin::CString& directory, const tovwin::CString& stem,
                       tovwin::CString* kept) {
  const tovwin::CString recordFileSpec = RecordFileSpec(directory, stem);
  // A record that a killed writer left part-written was never in place.
  tovplatform::RemoveStaleTemporaries(recordFileSpec);
  std::string text;
  if (!tovplatform::ReadFile(recordFileSpec, text, 1u << 16)) {
    if (errno != ENOENT && errno != ENOTDIR) return Recovery::kFailed;
    DropOrphanedLinks(directory);
    return Recovery::kNothing;
  }
  Record record;
  if (!ParseRecord(text, record)) return Recovery::kFailed;
  bool whole = true;
  bool copiesLeft = false;
  if (record.committed) {
    for (const RecordItem& item : record.items) whole = DropBackup(directory, item) && whole;
  } else {
    // Last protected first, as a failed replacement puts things back.
    for (auto item = record.items.rbegin(); item != record.items.rend(); ++item) {
      if (PutBackItem(directory, *item, copiesLeft)) continue;
      if (whole && kept != nullptr) *kept = item->key ? item->backup : directory + item->backup;
      whole = false;
    }
  }
  // The old state is back when only side copies are left, but the record
  // that names them stays: nothing else would ever delete them.
  if (!whole || copiesLeft) return Recovery::kFailed;
  // What writers killed part way through the replacement left behind.
  for (const RecordItem& item : record.items) {
    if (!item.key) tovplatform::RemoveStaleTemporaries(directory + item.target);
  }
  tovplatform::SyncDirectory(directory);
  if (!tovplatform::FileDelete(recordFileSpec)) return Recovery::kFailed;
  tovplatform::SyncDirectory(directory);
  DropOrphanedLinks(directory);
  return record.committed ? Recovery::kFinished : Recovery::kRolledBack;
}

}  // namespace

tovwin::CString StemOf(const tovwin::CString& fileSpec) {
  std::string name(tovplatform::FileNameOf(fileSpec.str()));
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return tovwin::CString(name.c_str());
}

Recovery RecoverReplacement(const tovwin::CString& directory, const tovwin::CString& stem,
                            bool wait, tovwin::CString* backup) {
  // The common case, nothing interrupted, costs one look at the
  // directory's names and no lock.
  if (!tovplatform::FileExistsNoFollow(RecordFileSpec(directory, stem)) &&
      !LeftOver(directory, stem)) {
    return Recovery::kNothing;
  }
  tovplatform::DirectoryLock lock;
  if (!lock.Acquire(directory, wait)) return Recovery::kBusy;
  return RecoverLocked(directory, stem, backup);
}

void DiscardReplacement(const tovwin::CString& directory, const tovwin::CString& stem) {
  const tovwin::CString recordFileSpec = RecordFileSpec(directory, stem);
  std::string text;
  Record record;
  if (tovplatform::ReadFile(recordFileSpec, text, 1u << 16) && ParseRecord(text, record)) {
    for (const RecordItem& item : record.items) (void)DropBackup(directory, item);
  }
  tovplatform::FileDelete(recordFileSpec);
  tovplatform::RemoveStaleTemporaries(recordFileSpec);
  DropOrphanedLinks(directory);
}

tovwin::CString Replacement::SideKeyName(const tovwin::CString& keyName) {
  return keyName + kSideKeySuffix;
}

Replacement::Replacement(const tovwin::CString& directory, const tovwin::CString& stem)
    : directory_(directory), record_(RecordFileSpec(directory, stem)) {
  if (!lock_.Acquire(directory, true)) {
    error_ = errno;
    return;
  }
  const Recovery recovered = RecoverLocked(directory, stem, &kept_);
  ready_ = recovered != Recovery::kFailed && recovered != Recovery::kBusy;
}

Replacement::~Replacement() {
  if (!done_ && !items_.empty()) (void)Rollback();
}

bool Replacement::Protect(const tovwin::CString& fileSpec) {
  if (!ready_ || begun_) return false;
  if (NameIn(directory_, fileSpec).IsEmpty()) {
    error_ = EINVAL;
    return false;
  }
  FileBackup backup(fileSpec, directory_, FileBackup::Mode::kLinkAside);
  if (!backup.IsValid()) {
    error_ = backup.GetError();
    return false;
  }
  // From here the record, not the backup object, decides what becomes of
  // the copy.
  backup.Detach();
  Item item;
  item.target = fileSpec;
  item.backup = backup.GetBackupFileSpec();
  items_.push_back(item);
  if (!Recordable(fileSpec) || !Recordable(item.backup)) {
    error_ = EINVAL;
    return false;
  }
  return true;
}

bool Replacement::ProtectKey(const tovwin::CString& keyName) {
  if (!ready_ || begun_) return false;
  Item item;
  item.key = true;
  item.target = keyName;
  item.backup = SideKeyName(keyName);
  if (!Recordable(keyName)) {
    error_ = EINVAL;
    return false;
  }
  items_.push_back(item);
  return true;
}

bool Replacement::WriteRecord(const char* state) {
  std::string text = kRecordHeader;
  text += "\nstate ";
  text += state;
  text += '\n';
  for (const Item& item : items_) {
    text += item.key ? "key " : "file ";
    text += item.key ? item.target.str() : NameIn(directory_, item.target).str();
    text += '\t';
    if (!item.backup.IsEmpty()) {
      text += item.key ? item.backup.str() : NameIn(directory_, item.backup).str();
    }
    text += '\n';
  }
  // The directory sync of the write also makes the backups' names last.
  if (tovplatform::WriteFileAtomic(record_, text.data(), text.size(), 0600)) return true;
  error_ = errno;
  return false;
}

bool Replacement::Begin() {
  if (!ready_ || begun_) return false;
  if (!WriteRecord("pending")) return false;
  begun_ = true;
  for (const Item& item : items_) {
    if (item.key && !CopyKey(item.target, item.backup)) {
      error_ = EIO;
      return false;
    }
  }
  return true;
}

bool Replacement::Commit() {
  if (!begun_ || done_) return false;
  if (!WriteRecord("committed")) return false;
  done_ = true;
  Finish();
  return true;
}

bool Replacement::Finish() {
  bool whole = true;
  for (const Item& item : items_) {
    RecordItem recorded{item.key, item.target, item.backup};
    if (!item.key) {
      recorded.target = NameIn(directory_, item.target);
      recorded.backup = item.backup.IsEmpty() ? item.backup : NameIn(directory_, item.backup);
    }
    whole = DropBackup(directory_, recorded) && whole;
  }
  // A backup that could not be deleted keeps the committed record, so the
  // next recovery deletes it.
  if (whole) tovplatform::FileDelete(record_);
  return whole;
}

bool Replacement::Rollback() {
  if (done_) return kept_.IsEmpty();
  done_ = true;
  bool whole = true;
  bool copiesLeft = false;
  for (auto item = items_.rbegin(); item != items_.rend(); ++item) {
    bool back;
    if (!begun_) {
      // Nothing was replaced yet: only the copies go.
      back = item->key ? DeleteKey(item->backup)
                       : item->backup.IsEmpty() || DeleteFileIfThere(item->backup);
    } else {
      RecordItem recorded{item->key, item->target, item->backup};
      if (!item->key) {
        recorded.target = NameIn(directory_, item->target);
        recorded.backup = item->backup.IsEmpty() ? item->backup : NameIn(directory_, item->backup);
      }
      back = PutBackItem(directory_, recorded, copiesLeft);
    }
    if (!back && whole) kept_ = item->backup.IsEmpty() ? item->target : item->backup;
    whole = whole && back;
  }
  if (!whole) return false;
  tovplatform::SyncDirectory(directory_);
  // A side copy of an old key that could not be deleted keeps the record
  // that names it, for the next recovery to delete; the old state is back
  // all the same.
  if (begun_ && !copiesLeft) {
    tovplatform::FileDelete(record_);
    tovplatform::SyncDirectory(directory_);
  }
  return true;
}

}  // namespace tovcert::store
