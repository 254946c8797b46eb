// The record a pointer to member belongs to, for the field rows of the JSON,
// TOML and command-line tables: member_record<&Endpoint::pid> is Endpoint.
// Compile-time only.
#pragma once

namespace zelvane {

template <typename M>
struct member_pointer_traits;
template <typename C, typename V>
struct member_pointer_traits<V C::*> {
  using record = C;
};

template <auto Member>
using member_record = typename member_pointer_traits<decltype(Member)>::record;

}  // namespace zelvane
