#pragma once

// An intrusive doubly linked list with a cursor (address regions, port queues,
// I/O claims).

namespace HostKernel {

struct ListNode {
    ListNode* previous = nullptr;
    ListNode* next = nullptr;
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
    ListNode* current() const { return cursor; }

    void insertFront(ListNode* node);
    void insertBack(ListNode* node);
    // Unlinks the node under the cursor and moves the cursor to the node after it.
    ListNode* removeCurrent();
    void remove(ListNode* node);
    bool isEmpty() const { return first == nullptr; }
    ListNode* head() const { return first; }

private:
    ListNode* first = nullptr;
    ListNode* last = nullptr;
    ListNode* cursor = nullptr;
};

}
