#pragma once

// An intrusive doubly linked list with a cursor (address regions, port queues,
// I/O claims).

namespace HostKernel {

struct _ListNode {
    _ListNode* previous = nullptr;
    _ListNode* next = nullptr;
};

class _List {
public:
    // Puts the cursor on the first node; next() moves it on; current() reads it.
    void rewind() { cursor = first; }
    void next()
    {
        if (cursor)
            cursor = cursor->next;
    }
    _ListNode* current() const { return cursor; }

    void insertFront(_ListNode* node);
    void insertBack(_ListNode* node);
    // Unlinks the node under the cursor and moves the cursor to the node after it.
    _ListNode* removeCurrent();
    void remove(_ListNode* node);
    bool isEmpty() const { return first == nullptr; }
    _ListNode* head() const { return first; }

private:
    _ListNode* first = nullptr;
    _ListNode* last = nullptr;
    _ListNode* cursor = nullptr;
};

}
