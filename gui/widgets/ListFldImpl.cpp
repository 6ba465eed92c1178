/*
 * Runs a list of child widgets with either one selected index or an array of them. Key and mouse
 * events and the public selection calls lead to selectItem, deselectItem or moveCursor, which ask
 * the check object, change the state and then fire the change event. Single mode keeps its
 * selection in m_selected and multiple mode in m_selection, with m_multi telling which one counts.
 * Inserting and deleting items renumber the selection directly, without asking or firing.
 */
#include "gui/widgets/ListFldImpl.h"

#include "gui/base/CompImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/ListFldEv.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/Heap.h"

namespace {

enum : uint32_t { keyHome = 80, keyEnd = 83, keyUp = 85, keyLeft = 86, keyDown = 87, keyRight = 88, keySpace = 71 };

// result takes ownership before the test, so an incomplete list is released when the empty Ref is
// returned.
Ref<ListFld> made(ListFldImpl* list)
{
    Ref<ListFld> result(list);
    if (list && !list->isComplete())
        return Ref<ListFld>();
    return result;
}

}

Ref<ListFld> ListFld::create()
{
    return made(new ListFldImpl(0, false));
}

Ref<ListFld> ListFld::create(uint32_t orientation)
{
    return made(new ListFldImpl(orientation, false));
}

Ref<ListFld> ListFld::create(uint32_t orientation, bool multi)
{
    return made(new ListFldImpl(orientation, multi));
}

ListFld::~ListFld() = default;

ListFldImpl::ListFldImpl(uint32_t orientation, bool multi)
    : m_orientation(orientation)
    , m_multi(multi)
{
    // Refs to this are handed out below before made holds one, so the count is locked until the
    // set-up is done.
    lockRef();
    m_comp = Comp::create();
    m_onChange = EventNode::create();
    if (m_comp) {
        m_comp->setLayout(orientation == horizontal ? HLayout::create() : VLayout::create());
        m_comp->setTransparent(false);
        m_comp->setFocusable(true);
        m_comp->setPainter(Ref<CompPainter>(this));
        Ref<EventHdlr> self(this);
        m_comp->onKeyPress()->ins(self);
        m_comp->onMousePress()->ins(self);
        m_comp->onMouseRelease()->ins(self);
        m_comp->onMouseMove()->ins(self);
        m_comp->onMouseDrag()->ins(self);
        m_comp->onMouseEnter()->ins(self);
        m_comp->onMouseLeave()->ins(self);
    }
    unlockRef();
}

ListFldImpl::~ListFldImpl()
{
    Heap::free(m_selection);
}

void ListFldImpl::ins(uint32_t index, Ref<ContainerInt> const& item)
{
    int32_t at = static_cast<int32_t>(index);
    // Indices at or after the insertion point move up so that the same item stays selected: with 3
    // selected, inserting at 1 or 3 gives 4, while inserting at 5 leaves 3.
    if (!m_multi) {
        if (m_selected != -1 && at <= m_selected)
            ++m_selected;
    } else {
        for (uint32_t i = 0; i < m_selectionCount; ++i) {
            if (static_cast<int32_t>(m_selection[i]) >= at)
                ++m_selection[i];
        }
    }
    m_comp->ins(index, item);
}

void ListFldImpl::del(uint32_t index)
{
    int32_t at = static_cast<int32_t>(index);
    if (!m_multi) {
        if (m_selected == at)
            m_selected = -1;
        else if (m_selected > at)
            --m_selected;
    } else {
        // The deleted index must leave the array before the rest is renumbered: deleting item 2
        // from [5, 2, 7] first gives [5, 7], then [4, 6].
        int32_t found = findInArray(at);
        if (found >= 0)
            removeFromArray(static_cast<uint32_t>(found));
        for (uint32_t i = 0; i < m_selectionCount; ++i) {
            if (static_cast<int32_t>(m_selection[i]) > at)
                --m_selection[i];
        }
    }
    m_comp->delAt(index);
}

int32_t ListFldImpl::indexAt(int32_t x, int32_t y)
{
    Ref<ContainerInt> hit = m_comp->childAt(x, y);
    if (!hit)
        return -1;
    // childAt yields the widget, not its index, so the index is found by comparing it with each
    // child in turn.
    uint32_t n = m_comp->count();
    for (uint32_t i = 0; i < n; ++i) {
        if (hit->comp()->is(m_comp->child(i)))
            return static_cast<int32_t>(i);
    }
    return -1;
}

void ListFldImpl::selectAt(int32_t x, int32_t y)
{
    int32_t index = indexAt(x, y);
    // In single mode the selected item is left alone, so moving the pointer within it does not ask
    // the check object or fire again.
    if (index == -1 || (!m_multi && index == m_selected))
        return;
    if (selectItem(index))
        bringIntoView(index);
}

void ListFldImpl::select(int32_t index)
{
    if (!m_multi) {
        if (index == -1) {
            if (m_selected != -1)
                deselectItem(m_selected);
            m_selected = -1;
        } else if (index != m_selected) {
            selectItem(index);
        }
        return;
    }
    if (index != -1) {
        selectItem(index);
        return;
    }
    // Going backwards suits removeFromArray, which fills a gap with the last entry: if 9 is
    // refused in [4, 7, 9], removing 7 and then 4 leaves [9]. The bound is tested again because a
    // listener may have shrunk the array meanwhile.
    for (uint32_t i = m_selectionCount; i > 0; --i) {
        if (i - 1 < m_selectionCount)
            deselectItem(static_cast<int32_t>(m_selection[i - 1]));
    }
}

int32_t ListFldImpl::selected()
{
    if (!m_multi)
        return m_selected;
    // Entry 0 is first in array order, which need not be the lowest index.
    return m_selectionCount ? static_cast<int32_t>(m_selection[0]) : -1;
}

uint32_t* ListFldImpl::selection(uint32_t* count)
{
    *count = 0;
    uint32_t n = m_multi ? m_selectionCount : (m_selected == -1 ? 0 : 1);
    if (n == 0)
        return nullptr;
    uint32_t* copy = static_cast<uint32_t*>(Heap::alloc(n * static_cast<uint32_t>(sizeof(uint32_t))));
    // The count is still 0 here, so a failed allocation looks to the caller like an empty
    // selection.
    if (!copy)
        return nullptr;
    if (m_multi) {
        for (uint32_t i = 0; i < n; ++i)
            copy[i] = m_selection[i];
    } else {
        copy[0] = static_cast<uint32_t>(m_selected);
    }
    *count = n;
    return copy;
}

bool ListFldImpl::isSelected(int32_t index)
{
    if (!m_multi)
        return index == m_selected;
    return findInArray(index) >= 0;
}

void ListFldImpl::background(uint32_t colour)
{
    if (colour == m_background)
        return;
    m_background = colour;
    CompImpl::of(m_comp)->repaintAll();
}

void ListFldImpl::multiSelect(bool multi)
{
    if (multi == m_multi)
        return;
    if (multi) {
        m_selectionCount = 0;
        // The single selection becomes the array's only entry, without asking the check object or
        // firing.
        if (m_selected != -1)
            addToArray(m_selected);
        m_multi = true;
        return;
    }
    // m_multi must still be true here, because deselectItem uses it to pick the array. Entry 0 is
    // kept: [4, 7, 9] ends with 4 as the single selection.
    for (uint32_t i = m_selectionCount; i > 1; --i) {
        if (i - 1 < m_selectionCount)
            deselectItem(static_cast<int32_t>(m_selection[i - 1]));
    }
    m_selected = m_selectionCount ? static_cast<int32_t>(m_selection[0]) : -1;
    m_selectionCount = 0;
    m_multi = false;
}

void ListFldImpl::maxSelected(uint32_t max)
{
    // Stored in single mode too, where it has no effect until the list is switched to multiple
    // mode.
    m_maxSelected = max;
    if (!m_multi)
        return;
    // The most recently added go first; a refused one stays.
    for (uint32_t i = m_selectionCount; i > 0 && m_selectionCount > max; --i) {
        if (i - 1 < m_selectionCount)
            deselectItem(static_cast<int32_t>(m_selection[i - 1]));
    }
}

bool ListFldImpl::selectItem(int32_t index)
{
    // The strong Ref keeps the check object alive during the call. An empty one means that the
    // change needs no permission and fires no event.
    Ref<ListFldCheck> check = m_check.lock();
    if (m_multi) {
        // Multiple mode refuses -1, while single mode below accepts it as an empty selection.
        if (index == -1 || m_selectionCount >= m_maxSelected)
            return false;
        if (check && !check->maySelect(index))
            return false;
        // The search keeps an index from being stored twice; one already present still counts as
        // success.
        if (findInArray(index) < 0 && !addToArray(index))
            return false;
    } else {
        if (check && !check->maySelect(index))
            return false;
        m_selected = index;
    }
    if (check)
        changed();
    return true;
}

bool ListFldImpl::deselectItem(int32_t index)
{
    if (index == -1)
        return false;
    // This is a position in the array, not an item index.
    int32_t found = -1;
    if (m_multi) {
        found = findInArray(index);
        if (found < 0)
            return false;
    } else if (index != m_selected) {
        return false;
    }
    Ref<ListFldCheck> check = m_check.lock();
    if (check && !check->mayDeselect(index))
        return false;
    if (m_multi)
        removeFromArray(static_cast<uint32_t>(found));
    else
        m_selected = -1;
    if (check)
        changed();
    return true;
}

bool ListFldImpl::moveCursor(int32_t index)
{
    Ref<ListFldCheck> check = m_check.lock();
    if (check && !check->mayMoveCursor(index))
        return false;
    m_cursor = index;
    // A cursor move fires the same event as a selection change, so receivers must query the list
    // to tell them apart.
    if (check)
        changed();
    return true;
}

void ListFldImpl::changed()
{
    m_onChange->fire(Ref<Event>(new ListFldEv(Ref<ListFld>(this))));
}

void ListFldImpl::bringIntoView(int32_t index)
{
    Ref<ContainerInt> item = m_comp->child(static_cast<uint32_t>(index));
    if (!item)
        return;
    CompImpl* face = CompImpl::of(item);
    Point pos = face->pos();
    Dim size = face->size();
    m_comp->showRect(pos.x, pos.y, size.width, size.height, Align::left, Align::top);
}

void ListFldImpl::moveFrom(int32_t from, int32_t dir)
{
    int32_t n = static_cast<int32_t>(m_comp->count());
    // Refused items are skipped: from 2 with dir 1, a refusal of 2 leads to 3. A start outside the
    // items ends the loop at once and changes nothing.
    for (int32_t i = from; i >= 0 && i < n; i += dir) {
        if (m_multi ? moveCursor(i) : selectItem(i)) {
            bringIntoView(i);
            return;
        }
    }
}

void ListFldImpl::key(uint32_t code)
{
    // In multiple mode the arrow keys move only the cursor, and Space changes the selection.
    int32_t at = m_multi ? m_cursor : m_selected;
    int32_t last = static_cast<int32_t>(m_comp->count()) - 1;
    switch (code) {
    case keyUp:
    case keyLeft:
        // With nothing current the search runs forward from 0. With 3 current it starts at 2 and
        // goes down; with 0 current it starts at -1, so nothing moves.
        moveFrom(at == -1 ? 0 : at - 1, at == -1 ? 1 : -1);
        break;
    case keyDown:
    case keyRight:
        moveFrom(at == -1 ? 0 : at + 1, 1);
        break;
    case keyHome:
        moveFrom(0, 1);
        break;
    case keyEnd:
        // In an empty list last is -1, which moveFrom treats as out of range.
        moveFrom(last, -1);
        break;
    case keySpace:
        if (m_multi && m_cursor != -1) {
            bool happened = isSelected(m_cursor) ? deselectItem(m_cursor) : selectItem(m_cursor);
            if (happened)
                bringIntoView(m_cursor);
        }
        break;
    default:
        break;
    }
}

void ListFldImpl::paint(Ref<DrawSurface> const& surface, Rect area)
{
    if (m_background != noFill)
        surface->fillRect(area, m_background);
}

void ListFldImpl::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<KeyEv> keyEv = KeyEv::cast(event)) {
        if (keyEv->id() == KeyEv::press)
            key(keyEv->key());
        return;
    }
    Ref<MouseEv> mouse = MouseEv::cast(event);
    if (!mouse)
        return;
    Point pos = mouse->pos();
    switch (mouse->id()) {
    case MouseEv::press:
        m_comp->requestFocus();
        if (!m_multi) {
            selectAt(pos.x, pos.y);
        } else {
            int32_t index = indexAt(pos.x, pos.y);
            if (index != -1) {
                // In multiple mode a press toggles the item and leaves the others as they are.
                if (isSelected(index))
                    deselectItem(index);
                else
                    selectItem(index);
            }
        }
        break;
    case MouseEv::move:
    case MouseEv::drag:
        if (m_hoverSelect)
            selectAt(pos.x, pos.y);
        break;
    case MouseEv::left:
        if (m_leaveDeselects)
            selectItem(-1);
        break;
    default:
        break;
    }
}

int32_t ListFldImpl::findInArray(int32_t index)
{
    for (uint32_t i = 0; i < m_selectionCount; ++i) {
        if (static_cast<int32_t>(m_selection[i]) == index)
            return static_cast<int32_t>(i);
    }
    return -1;
}

bool ListFldImpl::addToArray(int32_t index)
{
    if (m_selectionCount == m_selectionCapacity) {
        // The capacity grows 8, 16, 32 and so on; the test below keeps the byte count within 32
        // bits.
        uint32_t capacity = m_selectionCapacity ? m_selectionCapacity * 2 : 8;
        if (capacity > 0xFFFFFFFFu / sizeof(uint32_t))
            return false;
        uint32_t* grown = static_cast<uint32_t*>(Heap::alloc(capacity * static_cast<uint32_t>(sizeof(uint32_t))));
        if (!grown)
            return false;
        for (uint32_t i = 0; i < m_selectionCount; ++i)
            grown[i] = m_selection[i];
        // The old array is freed only after the copy, so a failed allocation above leaves the
        // selection intact.
        Heap::free(m_selection);
        m_selection = grown;
        m_selectionCapacity = capacity;
    }
    m_selection[m_selectionCount++] = static_cast<uint32_t>(index);
    return true;
}

void ListFldImpl::removeFromArray(uint32_t at)
{
    // Filling the gap with the last entry avoids shifting but changes the order: removing position
    // 0 of [4, 7, 9] gives [9, 7]. The position must lie inside the array.
    --m_selectionCount;
    m_selection[at] = m_selection[m_selectionCount];
}
