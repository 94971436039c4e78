// A scope guard: what it holds is run when the scope that made it ends, by
// whichever way it is left, so that a function with several exits releases
// what it took in one place.
#pragma once
#include <utility>

template <class F>
struct atend {
  F fn;
  explicit atend(F f) : fn(std::move(f)) {}
  atend(const atend &) = delete;
  atend &operator=(const atend &) = delete;
  ~atend() { fn(); }
};
