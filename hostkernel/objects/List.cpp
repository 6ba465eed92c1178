/*
 * Links and unlinks nodes that the caller owns; nothing is allocated or freed. A node can be in
 * one list per ListNode it contains.
 */
#include "hostkernel/objects/List.h"

namespace HostKernel {

void _List::insertFront(ListNode* node)
{
    node->previous = nullptr;
    node->next = first;
    if (first)
        first->previous = node;
    else
        last = node;
    first = node;
}

void _List::insertBack(ListNode* node)
{
    node->next = nullptr;
    node->previous = last;
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
}

void _List::remove(ListNode* node)
{
    // Done while node->next is still intact, so a cursor walk goes on at the following node, or
    // ends when the tail is removed.
    if (cursor == node)
        cursor = node->next;
    if (node->previous)
        node->previous->next = node->next;
    else
        first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        last = node->previous;
    node->previous = nullptr;
    node->next = nullptr;
}

ListNode* _List::removeCurrent()
{
    ListNode* node = cursor;
    if (node)
        remove(node);
    return node;
}

}
