#include "service/signature/package_digest.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/thread.h"
#include "service/signature/sodium_init.h"

namespace signature {

namespace {

// Large enough that handing a block over costs nothing next to hashing it,
// few enough that the memory stays small.
constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kBlocks = 4;

}  // namespace

// Blocks form a ring. The hashing thread owns the `ready` blocks from `next`
// on; the block after them (`filling`) is the caller's; the rest are free.
struct PackageDigest::State {
  crypto_generichash_state hash;
  std::array<std::vector<unsigned char>, kBlocks> blocks;
  std::array<std::size_t, kBlocks> sizes{};
  // Under the mutex:
  std::size_t next = 0;   // the oldest block handed over
  std::size_t ready = 0;  // blocks handed over and not yet hashed
  bool stop = false;
  // The caller's alone:
  std::size_t filling = 0;  // the block being filled
  std::size_t filled = 0;   // bytes in it
  std::mutex mutex;
  std::condition_variable changed;
  platform::ThreadHandle thread = platform::ThreadHandle::None;

  void Hash(const void* data, std::size_t size) {
    crypto_generichash_update(&hash, static_cast<const unsigned char*>(data), size);
  }

  // The hashing thread's loop.
  static std::uint32_t Run(void* argument) {
    State& s = *static_cast<State*>(argument);
    std::unique_lock lock(s.mutex);
    for (;;) {
      s.changed.wait(lock, [&] { return s.ready > 0 || s.stop; });
      if (s.stop) return 0;
      const std::size_t block = s.next;
      lock.unlock();
      s.Hash(s.blocks[block].data(), s.sizes[block]);
      lock.lock();
      s.next = (s.next + 1) % kBlocks;
      --s.ready;
      s.changed.notify_all();
    }
  }

  // Hands the block being filled to the hashing thread, then waits until the
  // next one is free.
  void HandOver() {
    std::unique_lock lock(mutex);
    sizes[filling] = filled;
    ++ready;
    filling = (filling + 1) % kBlocks;
    filled = 0;
    changed.notify_all();
    changed.wait(lock, [&] { return ready < kBlocks; });
  }

  void WaitUntilHashed() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ready == 0; });
  }

  void StopThread() {
    if (thread == platform::ThreadHandle::None) return;
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    platform::WaitThread(thread);
    platform::ReleaseThread(thread);
    thread = platform::ThreadHandle::None;
  }
};

PackageDigest::PackageDigest() : m_state(std::make_unique<State>()) {
  // The library picks its fastest hashing code when it is initialised.
  InitSodium();
  crypto_generichash_init(&m_state->hash, nullptr, 0, kDigestBytes);
  for (auto& block : m_state->blocks) block.resize(kBlockBytes);
  std::uint32_t id = 0;
  m_state->thread = platform::StartThread(&State::Run, m_state.get(), id);
}

PackageDigest::~PackageDigest() { m_state->StopThread(); }

void PackageDigest::Update(const void* data, std::size_t size) {
  if (m_bFinal || size == 0) return;
  m_nLength += size;
  State& s = *m_state;
  if (s.thread == platform::ThreadHandle::None) return s.Hash(data, size);
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t take = std::min(size, kBlockBytes - s.filled);
    // The block being filled belongs to this thread alone.
    std::memcpy(s.blocks[s.filling].data() + s.filled, bytes, take);
    s.filled += take;
    bytes += take;
    size -= take;
    if (s.filled == kBlockBytes) s.HandOver();
  }
}

const Digest& PackageDigest::Final() {
  if (!m_bFinal) {
    State& s = *m_state;
    if (s.thread != platform::ThreadHandle::None) {
      if (s.filled > 0) s.HandOver();
      s.WaitUntilHashed();
      s.StopThread();
    }
    crypto_generichash_final(&s.hash, m_digest.data(), m_digest.size());
    m_bFinal = true;
  }
  return m_digest;
}

}  // namespace signature
