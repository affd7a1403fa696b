// Lock annotations, checked by clang's -Wthread-safety and empty for other compilers, and the
// mutex and lock types that carry them (libstdc++'s own carry none). They cost nothing over
// std::mutex and std::shared_mutex.
//
//   util::Mutex mu_;
//   int count_ VMQ_GUARDED_BY(mu_) = 0;
//   void Add() { util::MutexLock lock(mu_); ++count_; }
//
// Any clang build checks them (CMakeLists.txt adds -Wthread-safety); with clang 16 and
// libstdc++, whose <expected> it needs told about concepts:
//   cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16
//     -DCMAKE_CXX_FLAGS="-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L"
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VMQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VMQ_THREAD_ANNOTATION(x)
#endif

#define VMQ_CAPABILITY(name) VMQ_THREAD_ANNOTATION(capability(name))
#define VMQ_SCOPED_CAPABILITY VMQ_THREAD_ANNOTATION(scoped_lockable)
#define VMQ_GUARDED_BY(mu) VMQ_THREAD_ANNOTATION(guarded_by(mu))
#define VMQ_PT_GUARDED_BY(mu) VMQ_THREAD_ANNOTATION(pt_guarded_by(mu))
#define VMQ_REQUIRES(...) VMQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VMQ_REQUIRES_SHARED(...) VMQ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VMQ_ACQUIRE(...) VMQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VMQ_ACQUIRE_SHARED(...) VMQ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VMQ_RELEASE(...) VMQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VMQ_RELEASE_SHARED(...) VMQ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VMQ_RELEASE_GENERIC(...) VMQ_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define VMQ_TRY_ACQUIRE(...) VMQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VMQ_EXCLUDES(...) VMQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VMQ_RETURN_CAPABILITY(mu) VMQ_THREAD_ANNOTATION(lock_returned(mu))
// For a function whose locking the analysis cannot follow; say why beside it.
#define VMQ_NO_THREAD_SAFETY_ANALYSIS VMQ_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vmq::util {

// Mutex is std::mutex as a capability. It is BasicLockable, so std::lock_guard works too, but
// only MutexLock tells the analysis that the mutex is held.
class VMQ_CAPABILITY("mutex") Mutex {
 public:
  void lock() VMQ_ACQUIRE() { mu_.lock(); }
  void unlock() VMQ_RELEASE() { mu_.unlock(); }
  bool try_lock() VMQ_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// MutexLock holds a Mutex for its scope.
class VMQ_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) VMQ_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() VMQ_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Native is the lock to give std::condition_variable::wait, which lets the mutex go while it
  // waits and holds it again when it returns. A wait predicate that reads guarded members is
  // written as a lambda marked VMQ_REQUIRES(mu).
  std::unique_lock<std::mutex>& Native() { return lock_; }

  // Unlock lets the mutex go before the end of the scope.
  void Unlock() VMQ_RELEASE() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

// SharedMutex is std::shared_mutex as a capability: one writer or many readers.
class VMQ_CAPABILITY("shared mutex") SharedMutex {
 public:
  void lock() VMQ_ACQUIRE() { mu_.lock(); }
  void unlock() VMQ_RELEASE() { mu_.unlock(); }
  void lock_shared() VMQ_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() VMQ_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// WriterLock holds a SharedMutex exclusively for its scope.
class VMQ_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) VMQ_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() VMQ_RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// ReaderLock holds a SharedMutex shared for its scope.
class VMQ_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) VMQ_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() VMQ_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace vmq::util
