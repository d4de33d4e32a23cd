// Runs a clean-up when the scope ends, unless the path that needs none dismisses it first:
//
//     ScopeGuard release([&] { bs->FreePool(block); });
//     ... every early return frees the block ...
//     release.dismiss();  // success: the block stays
//
// Guards of one scope run in the reverse order of their declarations, as destructors do.
#pragma once

template <typename CleanUp>
class ScopeGuard {
 public:
  explicit ScopeGuard(CleanUp clean_up) : clean_up_(clean_up) {}
  ~ScopeGuard() {
    if (armed_) clean_up_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  void dismiss() { armed_ = false; }

 private:
  CleanUp clean_up_;
  bool armed_ = true;
};
