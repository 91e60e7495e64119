// Ownership of OpenSSL objects: a unique_ptr whose deleter is the object's
// own free function, so every early return releases what was made.
#pragma once

#include <memory>

namespace pallacor::util {

template <class T, void (*Free)(T*)>
struct OpensslFree {
  void operator()(T* p) const { Free(p); }
};

// OpensslPtr<X509, X509_free>, OpensslPtr<BIGNUM, BN_clear_free>, ...
template <class T, void (*Free)(T*)>
using OpensslPtr = std::unique_ptr<T, OpensslFree<T, Free>>;

}  // namespace pallacor::util
