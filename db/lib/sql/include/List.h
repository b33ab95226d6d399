// The engine's doubly linked list with one built-in cursor.
//
// Elements are stored by value in their nodes: a value list owns copies of its elements, a
// pointer list stores the pointers and never deletes what they point to, a list of counted
// references holds one reference per element. One node is allocated per element.
//
// Walk:   for (int more = list.First(); more; more = list.Next()) use(*list.Current());
// RemoveCurrent may be called inside the walk: the node is unlinked at once but freed only when
// the cursor leaves it (at the next First or Next), so Current still reads it until then and Next
// continues with its former successor. There is one cursor per list: a routine that walks a list
// moves its caller's cursor.
//
// Append and Prepend may raise std::bad_alloc (or whatever copying the element raises); the list
// is then unchanged. The other operations allocate nothing and check nothing: Current,
// SetCurrent and RemoveCurrent need a cursor on a node (First or Next returned 1).
#pragma once

template <class T>
class List {
  public:
    List() : head_(nullptr), tail_(nullptr), count_(0), current_(nullptr), removed_(0) {}
    // A copy of every element, in order; the copy's cursor has no position.
    List(const List &other) : List() {
        for (Node *n = other.head_; n != nullptr; n = n->next) Append(n->element);
    }
    List &operator=(const List &other) {
        if (this != &other) {
            List copy(other);
            Swap(copy);
        }
        return *this;
    }
    virtual ~List() {
        if (removed_ && current_ != nullptr) delete current_;
        Node *n = head_;
        while (n != nullptr) {
            Node *next = n->next;
            delete n;
            n = next;
        }
    }

    void Append(const T &element) {
        Node *node = new Node{element, nullptr, tail_};
        if (tail_ != nullptr) tail_->next = node;
        ++count_;
        tail_ = node;
        if (head_ == nullptr) head_ = node;
    }

    void Prepend(const T &element) {
        Node *node = new Node{element, head_, nullptr};
        if (head_ != nullptr) head_->prev = node;
        ++count_;
        head_ = node;
        if (tail_ == nullptr) tail_ = node;
    }

    // Cursor on the first element: 1, or 0 for an empty list (no position then).
    int First() {
        FreeRemoved();
        current_ = head_;
        return current_ != nullptr;
    }

    // Cursor on the next element: 1, or 0 past the end (no position then).
    int Next() {
        Node *next = current_->next;
        FreeRemoved();
        current_ = next;
        return current_ != nullptr;
    }

    // The element at the cursor (for a pointer list, the address of the stored pointer).
    T *Current() const { return &current_->element; }

    void SetCurrent(const T &element) { current_->element = element; }

    // Unlinks the cursor's node; it is freed when the cursor moves. A second call at the same
    // position does nothing.
    void RemoveCurrent() {
        if (removed_) return;
        Node *n = current_;
        if (n == tail_) tail_ = n->prev;
        if (n == head_) head_ = n->next;
        if (n->next != nullptr) n->next->prev = n->prev;
        if (n->prev != nullptr) n->prev->next = n->next;
        --count_;
        removed_ = 1;
    }

    int Count() const { return count_; }

  private:
    struct Node {
        T element;
        Node *next;
        Node *prev;
    };

    void FreeRemoved() {
        if (removed_) {
            delete current_;
            current_ = nullptr;
            removed_ = 0;
        }
    }

    void Swap(List &other) {
        Node *h = head_, *t = tail_, *c = current_;
        int n = count_, r = removed_;
        head_ = other.head_, tail_ = other.tail_, current_ = other.current_;
        count_ = other.count_, removed_ = other.removed_;
        other.head_ = h, other.tail_ = t, other.current_ = c;
        other.count_ = n, other.removed_ = r;
    }

    Node *head_;
    Node *tail_;
    int count_;
    Node *current_;
    int removed_;
};

typedef List<int> intList;
typedef List<intList *> pintListList;
