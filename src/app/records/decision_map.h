// DecisionMap: a review session's pending decisions keyed by image id, ordered by the bytes of
// the ids, that also finds the decision at a given position of that order in logarithmic time.
// The phone pages through the decisions by position, so a page costs the same wherever it
// starts.
//
// It offers the part of std::map's interface that the review uses, with the same meaning.
// Iterators stay valid until their own element is erased.
#pragma once

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "pairing/protocol/records.h"

namespace brisvale::app {

class DecisionMap {
  // Each node keeps the size of its subtree, which is what finding by position walks down.
  using Tree = __gnu_pbds::tree<std::string, pairing::PendingDecision, std::less<std::string>,
                                __gnu_pbds::rb_tree_tag, __gnu_pbds::tree_order_statistics_node_update>;

 public:
  using key_type = std::string;
  using mapped_type = pairing::PendingDecision;
  using value_type = Tree::value_type;
  using iterator = Tree::iterator;
  using const_iterator = Tree::const_iterator;

  DecisionMap() = default;
  DecisionMap(std::initializer_list<value_type> entries) {
    for (const value_type& entry : entries) tree_.insert(entry);
  }
  DecisionMap(const DecisionMap&) = default;
  DecisionMap& operator=(const DecisionMap&) = default;
  // The tree has no moves of its own; swapping hands the nodes over without copying them.
  DecisionMap(DecisionMap&& other) noexcept { tree_.swap(other.tree_); }
  DecisionMap& operator=(DecisionMap&& other) noexcept {
    if (this != &other) {
      Tree().swap(tree_);
      tree_.swap(other.tree_);
    }
    return *this;
  }

  iterator begin() { return tree_.begin(); }
  iterator end() { return tree_.end(); }
  const_iterator begin() const { return tree_.begin(); }
  const_iterator end() const { return tree_.end(); }

  size_t size() const { return tree_.size(); }
  bool empty() const { return tree_.empty(); }
  void clear() { tree_.clear(); }

  iterator find(const std::string& image_id) { return tree_.find(image_id); }
  const_iterator find(const std::string& image_id) const { return tree_.find(image_id); }
  bool contains(const std::string& image_id) const { return tree_.find(image_id) != tree_.end(); }

  // The decision at `position` of the image-id order; end() at or past the size.
  const_iterator nth(size_t position) const { return position >= size() ? end() : tree_.find_by_order(position); }

  const mapped_type& at(const std::string& image_id) const {
    const auto found = find(image_id);
    if (found == end()) throw std::out_of_range("DecisionMap::at");
    return found->second;
  }
  mapped_type& operator[](const std::string& image_id) { return tree_[image_id]; }

  // Inserts when the id is absent; otherwise leaves the stored decision as it is.
  std::pair<iterator, bool> emplace(const std::string& image_id, mapped_type decision) {
    return tree_.insert(value_type(image_id, std::move(decision)));
  }
  void insert_or_assign(const std::string& image_id, mapped_type decision) { tree_[image_id] = std::move(decision); }

  size_t erase(const std::string& image_id) { return tree_.erase(image_id) ? 1 : 0; }
  void erase(iterator position) { tree_.erase(position); }

  bool operator==(const DecisionMap& other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
  }

 private:
  Tree tree_;
};

}  // namespace brisvale::app
