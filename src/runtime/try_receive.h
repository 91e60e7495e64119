// Why a non-blocking receive found no item.
#pragma once

namespace pallacor::runtime {

enum class TryReceiveError {
  empty,   // nothing yet; a sender may still send
  closed,  // nothing, and nothing will ever come
};

}  // namespace pallacor::runtime
