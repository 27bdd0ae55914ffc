// The typed front of a record store: reads, writes and removes manifests under a key. None of its
// operations raises; a record is never replaced.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/transfer/json_temp_file_manifest_store_impl.h"

namespace kiv {

template <typename T>
class ManifestStore {
 public:
  virtual ~ManifestStore() = default;

  // True when the record was found and loaded; after false the manifest is unusable.
  virtual bool Read(const std::string& key, T& manifest) = 0;
  // True when a new record was written; false on any failure, an existing record included.
  virtual bool Write(const std::string& key, const T& manifest) = 0;
  // True when the record was removed.
  virtual bool Remove(const std::string& key) = 0;
  // Read, telling why it failed: failure stays empty when there simply is no record, and
  // otherwise says what was wrong with the one found.
  virtual bool Read(const std::string& key, T& manifest, std::string& failure) = 0;
  // Write, telling why it failed in failure (empty after success).
  virtual bool Write(const std::string& key, const T& manifest, std::string& failure) {
    failure.clear();
    if (Write(key, manifest)) return true;
    failure = "the record was not written";
    return false;
  }

  // One record found by List: the manifest when it could be read, otherwise why not.
  struct Listed {
    std::string key;
    T manifest;
    // Empty when the manifest was read.
    std::string failure;
  };
  // Every record of the store in key order, those that cannot be read included with the reason
  // (a record removed meanwhile is left out). False, with failure, when the records cannot be
  // listed at all.
  virtual bool List(std::vector<Listed>& records, std::string& failure) {
    records.clear();
    failure = "this store cannot list its records";
    return false;
  }
};

template <typename T>
class TempFileManifestStore : public ManifestStore<T> {
 public:
  bool Read(const std::string& key, T& manifest) override {
    std::string failure;
    return Read(key, manifest, failure);
  }
  bool Write(const std::string& key, const T& manifest) override {
    std::string failure;
    return Write(key, manifest, failure);
  }
  bool Write(const std::string& key, const T& manifest, std::string& failure) override {
    failure.clear();
    try {
      GetImpl().Write(key, manifest);
      return true;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      // Not a std::exception: the general failure below.
    }
    if (failure.empty()) failure = "the record was not written";
    return false;
  }
  bool Remove(const std::string& key) override { return GetImpl().Remove(key); }
  bool List(std::vector<typename ManifestStore<T>::Listed>& records,
            std::string& failure) override {
    records.clear();
    failure.clear();
    std::vector<std::string> keys;
    try {
      keys = GetImpl().Keys();
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "the records cannot be listed";
      return false;
    }
    for (const std::string& key : keys) {
      typename ManifestStore<T>::Listed listed;
      listed.key = key;
      if (Read(key, listed.manifest, listed.failure) || !listed.failure.empty()) {
        records.push_back(std::move(listed));
      }
    }
    return true;
  }
  bool Read(const std::string& key, T& manifest, std::string& failure) override {
    failure.clear();
    try {
      GetImpl().Read(key, manifest);
      return true;
    } catch (const ManifestLocatorException&) {
      return false;
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "unreadable record";
      return false;
    } catch (...) {
      // Not a std::exception: unreadable all the same.
      failure = "unreadable record";
      return false;
    }
  }

  virtual TempFileManifestStoreImpl& GetImpl() = 0;
};

template <typename T>
class JsonTempFileManifestStore : public TempFileManifestStore<T> {
 public:
  // folder is relative to the file system's temporary folder; the file system is not owned.
  JsonTempFileManifestStore(std::string folder, file::Filesystem* filesystem)
      : impl_(std::move(folder), filesystem) {}

  TempFileManifestStoreImpl& GetImpl() override { return impl_; }

 private:
  JsonTempFileManifestStoreImpl impl_;
};

}  // namespace kiv
