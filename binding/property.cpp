/*
 * Implements a variant value whose contents live in a heap shared by its whole tree. The root owns
 * the heap; nested elements and members carry a pointer to it and a zero `ownsHeap_`. Setters and
 * assignments build the new payload first, then clear the old one, then store the new, so the
 * input may be part of the value being changed and a failed allocation leaves the old value alone.
 * PropertyAccess supplies the machinery below that: the ordered member tree, release through work
 * lists, and deep copy through a task stack, both without recursion over the depth of the value.
 */
#include "binding/property.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>

#include "binding/property_messages.h"

namespace Brox {

namespace internal {

using internal::MemberLinks;
using internal::MemberNode;

// Container headers are heap cells. While a tree is released, containers wait on a work list
// so that clearing needs neither recursion nor allocation: a collection header is queued through
// its owner link (it leaves the heap's list of collections first), a structure header through
// a link of its own. The cells that a small tree uses most are of different sizes, so that it
// fits the embedded slabs: collection headers 40 bytes, structure headers 48, blobs 56 (on
// i386 20, 24 and 28), member nodes 64 (36).

struct StructureHeader {
    MemberMap members;
    // Meaningful only during a release: ReleaseOne threads the structure onto the work list
    // through it, and ReleaseTree reads it before freeing the header.
    StructureHeader* pendingNext = nullptr;
};

// Every piece of a tree that is a heap cell must fit the largest size class. (String entries
// size their cells themselves.)
static_assert(sizeof(CollectionHeader) <= BindingPropertyHeap::kMaxCellSize);
static_assert(sizeof(StructureHeader) <= BindingPropertyHeap::kMaxCellSize);
// A blob is a cell holding its links on the heap's list of blobs, then the byte vector, padded
// to a size class of its own (see above).
constexpr std::size_t kBlobCellSize = sizeof(OwnerLinks) + sizeof(BindingBlob) + 2 * sizeof(void*);
static_assert(kBlobCellSize <= BindingPropertyHeap::kMaxCellSize);
// NewBlob constructs the blob at offset sizeof(OwnerLinks) in its cell, so that offset has to be a
// multiple of the blob's alignment.
static_assert(sizeof(OwnerLinks) % alignof(BindingBlob) == 0);
// Numbers of the heap's two owner lists. An owner must be unlinked from the list it was linked to,
// and AbandonTree relies on the number to know what type stands behind the links.
constexpr int kCollectionOwners = 0;
constexpr int kBlobOwners = 1;

// Valid only for a blob made by NewBlob, which has its links directly in front of it in the same
// cell. The address returned is also the start of the cell, the one that must go to the heap's
// Free.
OwnerLinks* BlobLinks(BindingBlob* blob) noexcept {
    return reinterpret_cast<OwnerLinks*>(reinterpret_cast<unsigned char*>(blob) -
                                         sizeof(OwnerLinks));
}
BindingBlob* BlobOf(OwnerLinks* links) noexcept {
    return reinterpret_cast<BindingBlob*>(reinterpret_cast<unsigned char*>(links) +
                                          sizeof(OwnerLinks));
}

static_assert(sizeof(BindingEnumRecord) <= BindingPropertyHeap::kMaxCellSize);
static_assert(sizeof(MemberNode) <= BindingPropertyHeap::kMaxCellSize);
// Structure headers are given back to the heap without a destructor call, so nothing in them may
// need one. Their member nodes have to be released separately.
static_assert(std::is_trivially_destructible_v<StructureHeader>);

// Stateless helpers that work on the raw fields of values, containers and member maps. They do not
// check the kind for the caller: whoever passes a payload or a structure must already know that it
// matches.
struct PropertyAccess {
    using Payload = BindingProperty::Payload;

    // ---- the member tree: a red-black tree under the map's head node ----------------------

    static MemberNode* AsNode(MemberLinks* links) noexcept {
        // Holds only for links that are part of a member node. The map's head is the end marker
        // and carries no member, so it must never be passed here.
        return static_cast<MemberNode*>(links);
    }
    static std::string_view NameOf(const MemberLinks* links) noexcept {
        return static_cast<const MemberNode*>(links)->member.first.View();
    }

    // Needs a right child y. With subtrees A, B, C, x(A, y(B, C)) becomes y(x(A, B), C): the order
    // of the members stays the same, so the head's first and last links need no update. Colours
    // are left to the caller.
    static void RotateLeft(MemberMap& map, MemberLinks* x) noexcept {
        MemberLinks* y = x->right;
        x->right = y->left;
        if (y->left != nullptr) {
            y->left->parent = x;
        }
        y->parent = x->parent;
        // The root has to be tested first. Its parent is the head, whose left and right links name
        // the first and last members, not children; a root that is also the first member would
        // pass the next test and overwrite the wrong link.
        if (x == map.head_.parent) {
            map.head_.parent = y;
        } else if (x == x->parent->left) {
            x->parent->left = y;
        } else {
            x->parent->right = y;
        }
        y->left = x;
        x->parent = y;
    }

    // Mirror image of RotateLeft: x needs a left child, which takes its place.
    static void RotateRight(MemberMap& map, MemberLinks* x) noexcept {
        MemberLinks* y = x->left;
        x->left = y->right;
        if (y->right != nullptr) {
            y->right->parent = x;
        }
        y->parent = x->parent;
        if (x == map.head_.parent) {
            map.head_.parent = y;
        } else if (x == x->parent->right) {
            x->parent->right = y;
        } else {
            x->parent->left = y;
        }
        y->right = x;
        x->parent = y;
    }

    // Links a new node as the left or right child of `parent` (the head for the first member)
    // and restores the red-black properties.
    static void LinkMember(MemberMap& map, MemberLinks* node, MemberLinks* parent,
                           bool left) noexcept {
        // The head's links have meanings of their own: parent is the root, left the first member
        // in name order, right the last one.
        MemberLinks& head = map.head_;
        node->left = nullptr;
        node->right = nullptr;
        node->parent = parent;
        // A new node starts red. That leaves the number of black nodes on every path unchanged, so
        // the one rule that can break is that a red node has no red parent, which the loop below
        // repairs.
        node->black = 0;
        node->endMarker = 0;
        if (parent == &head) {
            head.parent = node;
            head.left = node;
            head.right = node;
        } else if (left) {
            parent->left = node;
            // A left child of the first member comes before it and becomes the new first; likewise
            // on the other side for the last. UnlinkMember and InsertMember start from these
            // links.
            if (parent == head.left) {
                head.left = node;
            }
        } else {
            parent->right = node;
            if (parent == head.right) {
                head.right = node;
            }
        }
        ++map.count_;
        MemberLinks* z = node;
        while (z != head.parent && z->parent->black == 0) {
            MemberLinks* p = z->parent;
            MemberLinks* g = p->parent;  // p is red, so not the root: g is a member
            if (p == g->left) {
                MemberLinks* uncle = g->right;
                // Red parent and red uncle: recolouring both black and the grandparent red keeps
                // the black counts, but may clash with the grandparent's own parent, so the loop
                // goes on from there. A null uncle counts as black.
                if (uncle != nullptr && uncle->black == 0) {
                    p->black = 1;
                    uncle->black = 1;
                    g->black = 0;
                    z = g;
                    continue;
                }
                // An inner child is first turned into an outer one. With g = "c", p = "a" and the
                // new "b", the left rotation puts b above a; the right rotation around c then
                // leaves b black on top with a and c red below it.
                if (z == p->right) {
                    z = p;
                    RotateLeft(map, z);
                    p = z->parent;
                }
                p->black = 1;
                g->black = 0;
                RotateRight(map, g);
            } else {
                MemberLinks* uncle = g->left;
                if (uncle != nullptr && uncle->black == 0) {
                    p->black = 1;
                    uncle->black = 1;
                    g->black = 0;
                    z = g;
                    continue;
                }
                if (z == p->left) {
                    z = p;
                    RotateRight(map, z);
                    p = z->parent;
                }
                p->black = 1;
                g->black = 0;
                RotateLeft(map, g);
            }
        }
        // Recolouring can climb up to the root and leave it red. Turning it black adds one to
        // every path alike.
        head.parent->black = 1;
    }

    // A new member node with an empty value, named by `entry` (whose reference it takes over;
    // on failure the reference is released).
    static MemberNode* NewMemberNode(BindingPropertyHeap& heap, const BindingStringEntry* entry) {
        void* cell;
        try {
            cell = heap.Allocate(sizeof(MemberNode));
        } catch (...) {
            // The caller has already handed its reference over, so it is dropped here; otherwise
            // the failed insertion would keep the text alive.
            heap.ReleaseString(entry);
            throw;
        }
        // The value is built as part of the tree: it uses this heap and does not own it.
        return ::new (cell)
            MemberNode(std::piecewise_construct, std::forward_as_tuple(BindingMemberName{entry}),
                       std::forward_as_tuple(TreeValueTag{}, &heap));
    }

    static MemberLinks* FindNode(const MemberMap& map, std::string_view name) noexcept {
        MemberLinks* node = map.head_.parent;
        while (node != nullptr) {
            // Lookup and insertion must use the same ordering, CompareNames, or a member could be
            // stored where this descent never goes.
            const int order = CompareNames(name, NameOf(node));
            if (order == 0) {
                return node;
            }
            node = order < 0 ? node->left : node->right;
        }
        return nullptr;
    }

    // A balanced tree of the `count` nodes chained through their left links from `cursor`,
    // coloured black except for the nodes at `redDepth` (the last level of a tree that is not
    // full), which keeps every path's count of black nodes equal.
    static MemberLinks* BuildBalanced(std::size_t count, MemberLinks*& cursor, int depth,
                                      int redDepth) noexcept {
        if (count == 0) {
            return nullptr;
        }
        // For 5 nodes the left side gets 2, the root is the third and the right side gets the
        // remaining 2. The sides differ by at most one node, so only the last level can be
        // incomplete.
        const std::size_t leftCount = (count - 1) / 2;
        MemberLinks* left = BuildBalanced(leftCount, cursor, depth + 1, redDepth);
        MemberLinks* node = cursor;
        // The chain runs through the left links, so the cursor must move on before this node's
        // left link is overwritten with its subtree. The left subtree is built first and leaves
        // the cursor exactly at this node.
        cursor = cursor->left;
        node->left = left;
        if (left != nullptr) {
            left->parent = node;
        }
        node->right = BuildBalanced(count - 1 - leftCount, cursor, depth + 1, redDepth);
        if (node->right != nullptr) {
            node->right->parent = node;
        }
        node->black = depth == redDepth ? 0 : 1;
        node->endMarker = 0;
        return node;
    }

    // Unlinks `victim` by rebuilding the tree of the other members, balanced, in place (no
    // allocation; removal is rare). The victim itself is left untouched for its owner to free.
    static void UnlinkMember(MemberMap& map, MemberLinks* victim) noexcept {
        // In order, chain every other node through its left link: once a node has been passed,
        // the walk no longer reads that link.
        MemberLinks* first = nullptr;
        MemberLinks* last = nullptr;
        std::size_t count = 0;
        for (const MemberLinks* at = map.head_.left; at->endMarker == 0;) {
            auto* node = const_cast<MemberLinks*>(at);
            // The successor is found before `node` is linked into the chain. The victim is stepped
            // over, and its links stay as they were. The walk passes every member, so a removal
            // costs time proportional to the size of the structure.
            at = NextMember(at);
            if (node == victim) {
                continue;
            }
            if (last != nullptr) {
                last->left = node;
            } else {
                first = node;
            }
            last = node;
            ++count;
        }
        map.Reset();
        if (count == 0) {
            return;
        }
        // Ends the chain. The last node still holds a link of the old tree here, and BuildBalanced
        // would pick it up as its cursor.
        last->left = nullptr;
        int levels = 0;  // floor(log2(count)) + 1
        for (std::size_t n = count; n != 0; n >>= 1) {
            ++levels;
        }
        // True when the count is one less than a power of two, as with 7 (8 & 7 = 0); every level
        // is then complete and no node is red, hence depth -1. For 5 members there are 3 levels,
        // and the two nodes at depth 2 become red.
        const bool full = ((count + 1) & count) == 0;
        MemberLinks* cursor = first;
        MemberLinks* root = BuildBalanced(count, cursor, 0, full ? -1 : levels - 1);
        root->parent = &map.head_;
        root->black = 1;
        map.head_.parent = root;
        // Rebuilding changes the shape but not the order, so the ends of the chain are the first
        // and last members.
        map.head_.left = first;
        map.head_.right = last;
        map.count_ = count;
    }

    // Heads of the two work lists of a release. The links lie in the queued headers themselves, so
    // queueing cannot fail, and the most recently queued container is taken first.
    struct ReleaseList {
        CollectionHeader* collections = nullptr;
        StructureHeader* structures = nullptr;
    };

    // Releases one payload; containers are queued on the work list instead of being walked.
    static void ReleaseOne(BindingPropertyHeap* heap, BindingPropertyKind kind, Payload payload,
                           ReleaseList& list) noexcept {
        switch (kind) {
            case BindingPropertyKind::String:
                // A value can hold the shared empty string without ever having had a heap. `heap`
                // may then be null and must not be touched.
                if (payload.string != BindingStringEntry::Empty()) {
                    heap->ReleaseString(payload.string);
                }
                break;
            case BindingPropertyKind::Blob:
                // The links share the cell with the blob, so the owner list has to let go of them
                // before the cell is freed. The destructor gives back the bytes, and Free needs
                // the start of the cell and the same size NewBlob asked for.
                heap->UnlinkOwner(kBlobOwners, BlobLinks(payload.blob));
                payload.blob->~BindingBlob();
                heap->Free(BlobLinks(payload.blob), kBlobCellSize);
                break;
            case BindingPropertyKind::Enum:
                heap->Free(payload.enumRecord, sizeof(BindingEnumRecord));
                break;
            case BindingPropertyKind::Collection:
                // Must come before `next` is reused below: until then that field is the header's
                // link in the heap's list of collections.
                heap->UnlinkOwner(kCollectionOwners, payload.collection);
                payload.collection->next = list.collections;
                list.collections = payload.collection;
                break;
            case BindingPropertyKind::Structure: {
                StructureHeader* structure = payload.structure;
                if (structure->members.empty()) {
                    heap->Free(structure, sizeof(StructureHeader));
                    break;
                }
                structure->pendingNext = list.structures;
                list.structures = structure;
                break;
            }
            default:
                break;
        }
    }

    // Releases a payload and everything below it, iteratively.
    static void ReleaseTree(BindingPropertyHeap* heap, BindingPropertyKind kind,
                            Payload payload) noexcept {
        // ReleaseOne frees a simple payload at once and queues a container. Each pass takes one
        // container off, and its contents may queue more, so the loop ends when the whole tree is
        // gone, whatever its depth.
        ReleaseList list;
        ReleaseOne(heap, kind, payload, list);
        while (list.collections != nullptr || list.structures != nullptr) {
            if (CollectionHeader* collection = list.collections) {
                list.collections = static_cast<CollectionHeader*>(collection->next);
                // Element storage is freed as raw bytes: only payloads need releasing.
                for (BindingProperty* e = collection->begin; e != collection->end; ++e) {
                    // Relies on the order of the kinds: those before String keep their value in
                    // the payload itself and own nothing.
                    if (e->kind_ >= BindingPropertyKind::String) {
                        ReleaseOne(heap, e->kind_, e->payload_, list);
                    }
                }
                // Can go while nested containers are still queued, because their headers are heap
                // cells of their own and do not lie in this array.
                Memory::Free(collection->begin);
                heap->Free(collection, sizeof(CollectionHeader));
                continue;
            }
            StructureHeader* structure = list.structures;
            list.structures = structure->pendingNext;
            // Every node, in order, freed as it is reached: rotating each left child up makes
            // the walk need neither a stack nor the freed nodes.
            MemberLinks* node = structure->members.head_.parent;
            while (node != nullptr) {
                // With b on top of a and c, b takes over a's right subtree and becomes a's right
                // child. Then a is freed, then b, then c, each with its successor saved first.
                // Parent links are not kept up, as nothing reads them any more.
                if (MemberLinks* left = node->left) {
                    node->left = left->right;
                    left->right = node;
                    node = left;
                    continue;
                }
                MemberLinks* next = node->right;
                BindingMember& member = AsNode(node)->member;
                heap->ReleaseString(member.first.entry);
                BindingProperty& value = member.second;
                if (value.kind_ != BindingPropertyKind::Empty) {
                    ReleaseOne(heap, value.kind_, value.payload_, list);
                    // The payload has been released or queued. Marking the value empty keeps the
                    // node's destructor from releasing it a second time.
                    value.kind_ = BindingPropertyKind::Empty;
                }
                AsNode(node)->~MemberNode();
                heap->Free(node, sizeof(MemberNode));
                node = next;
            }
            heap->Free(structure, sizeof(StructureHeader));
        }
    }

    // Tells whether holding this value takes storage in a tree's heap. The shared empty string
    // does not, so copying it, like copying a number, creates no heap.
    static bool NeedsHeap(const BindingProperty& value) noexcept {
        switch (value.kind_) {
            case BindingPropertyKind::String:
                return value.payload_.string != BindingStringEntry::Empty();
            case BindingPropertyKind::Blob:
            case BindingPropertyKind::Enum:
            case BindingPropertyKind::Collection:
            case BindingPropertyKind::Structure:
                return true;
            default:
                return false;
        }
    }

    static bool IsScalar(BindingPropertyKind kind) noexcept {
        return kind == BindingPropertyKind::Empty || kind == BindingPropertyKind::Bool ||
               kind == BindingPropertyKind::Signed || kind == BindingPropertyKind::Unsigned ||
               kind == BindingPropertyKind::Float;
    }

    template <typename T, typename... Args>
    static T* NewCell(BindingPropertyHeap& heap, Args&&... args) {
        void* cell = heap.Allocate(sizeof(T));
        try {
            // If the constructor throws, the cell goes back to the heap and the exception
            // continues, so callers never have to clean up a half-made cell.
            return new (cell) T(std::forward<Args>(args)...);
        } catch (...) {
            heap.Free(cell, sizeof(T));
            throw;
        }
    }

    // Collection headers and blobs own general memory: the heap keeps them on its lists.
    static CollectionHeader* NewCollection(BindingPropertyHeap& heap) {
        CollectionHeader* header = NewCell<CollectionHeader>(heap);
        heap.LinkOwner(kCollectionOwners, header);
        return header;
    }
    template <typename... Args>
    static BindingBlob* NewBlob(BindingPropertyHeap& heap, Args&&... args) {
        void* cell = heap.Allocate(kBlobCellSize);
        BindingBlob* blob;
        try {
            // The blob is constructed before its links, because copying the bytes can throw. Only
            // a finished blob gets onto the owner list, where AbandonTree will call its
            // destructor.
            blob = ::new (static_cast<unsigned char*>(cell) + sizeof(OwnerLinks))
                BindingBlob(std::forward<Args>(args)...);
        } catch (...) {
            heap.Free(cell, kBlobCellSize);
            throw;
        }
        heap.LinkOwner(kBlobOwners, ::new (cell) OwnerLinks());
        return blob;
    }

    // Frees what a tree holds in general memory (element arrays, blob bytes), from the heap's
    // lists of owners: for a root that destroys its heap next, which gives back every page at
    // once. The tree itself is not walked.
    static void AbandonTree(BindingPropertyHeap& heap) noexcept {
        // Reaches nested containers without looking at any element, since each collection and blob
        // is on one of the lists. The headers and links are cells of the heap and remain readable
        // while their general memory is freed.
        for (OwnerLinks* at = heap.FirstOwner(kCollectionOwners); at != nullptr; at = at->next) {
            Memory::Free(static_cast<CollectionHeader*>(at)->begin);
        }
        for (OwnerLinks* at = heap.FirstOwner(kBlobOwners); at != nullptr; at = at->next) {
            BlobOf(at)->~BindingBlob();
        }
    }
    static StructureHeader* NewStructure(BindingPropertyHeap& heap) {
        return NewCell<StructureHeader>(heap);
    }

    // Stores a payload into an empty value.
    static void Install(BindingProperty& target, BindingPropertyKind kind,
                        Payload payload) noexcept {
        // Overwriting a value that still holds something would lose its payload. After the call
        // the target owns the payload, so the caller must not release it as well.
        assert(target.kind_ == BindingPropertyKind::Empty);
        target.payload_ = payload;
        target.kind_ = kind;
    }

    // Both pointers have to stay valid until the task is popped. Member nodes never move, and an
    // element array gets its full size before elements are placed in it.
    struct CopyTask {
        const BindingProperty* source;
        BindingProperty* target;
    };
    // The copy's pending containers: the first kInlineTasks on the stack, the rest in general
    // memory, so that copying a small tree allocates nothing for its walk.
    class CopyTasks {
    public:
        static constexpr std::size_t kInlineTasks = 16;

        bool empty() const noexcept { return count_ == 0; }
        void push_back(const CopyTask& task) {
            if (count_ < kInlineTasks) {
                inline_[count_] = task;
            } else {
                spilled_.push_back(task);
            }
            ++count_;
        }
        // Removes and returns the last task.
        CopyTask Pop() noexcept {
            // Call only when not empty. Spilled tasks are always the newest: with 18 pending, two
            // are in the vector and come out first, and by the time the count is down to 16 the
            // vector is empty again.
            --count_;
            if (count_ < kInlineTasks) {
                return inline_[count_];
            }
            const CopyTask task = spilled_.back();
            spilled_.pop_back();
            return task;
        }

    private:
        CopyTask inline_[kInlineTasks];
        std::vector<CopyTask> spilled_;
        std::size_t count_ = 0;
    };

    // What a copy between two trees has interned so far for texts longer than an entry holds
    // inline: source entry -> destination entry, so that a long text met many times (one entry
    // with many references in the source) is compared and copied once, not once per use.
    // Shorter texts are interned again with their stored hash. Linear probing over a power of
    // two, at most half full; allocated on the first long text.
    class EntryMap {
    public:
        EntryMap() = default;
        // Not copyable; one map serves one copy. It takes no references of its own: the entries it
        // points to stay alive through the values and names of the tree being built.
        EntryMap(const EntryMap&) = delete;
        EntryMap& operator=(const EntryMap&) = delete;

        // The destination entry of `source` in `heap`, with one more reference.
        const BindingStringEntry* Intern(BindingPropertyHeap& heap,
                                         const BindingStringEntry* source) {
            if (source->size <= BindingStringEntry::kInlineTextBytes) {
                return heap.InternHashed(source->View(), source->hash);
            }
            // Checked before probing, because growing moves the slots. An empty table grows to 16
            // slots; the eighth entry still fits (16 > 16 is false), the ninth needs 18 and
            // doubles it to 32. An empty slot therefore always remains to stop the probe.
            if ((count_ + 1) * 2 > slots_.size()) {
                Grow();
            }
            std::size_t at = Home(source);
            for (; slots_[at].first != nullptr; at = (at + 1) & (slots_.size() - 1)) {
                if (slots_[at].first == source) {
                    // Each use in the new tree needs a reference of its own, just as InternHashed
                    // gives one on the first meeting.
                    heap.AddReference(slots_[at].second);
                    return slots_[at].second;
                }
            }
            const BindingStringEntry* target = heap.InternHashed(source->View(), source->hash);
            // Written after InternHashed has returned, so a throw leaves no slot pointing to a
            // missing entry.
            slots_[at] = {source, target};
            ++count_;
            return target;
        }

    private:
        using Slot = std::pair<const BindingStringEntry*, const BindingStringEntry*>;
        std::size_t Home(const BindingStringEntry* entry) const noexcept {
            const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry));
            // The shift keeps the upper 24 bits of the product, and the mask cuts them to the
            // table. The result depends on the current size, so entries must be placed anew after
            // growing.
            return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 40) &
                   (slots_.size() - 1);
        }
        void Grow() {
            // The larger vector is allocated before anything changes. After the swap `slots_` is
            // the empty new table, which Home and the probe below use, and `old` holds the entries
            // to carry over; their number does not change.
            std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2, Slot{});
            old.swap(slots_);
            for (const Slot& slot : old) {
                if (slot.first != nullptr) {
                    std::size_t at = Home(slot.first);
                    while (slots_[at].first != nullptr) {
                        at = (at + 1) & (slots_.size() - 1);
                    }
                    slots_[at] = slot;
                }
            }
        }
        std::vector<Slot> slots_;
        std::size_t count_ = 0;
    };

    // Copies one value into the empty value `target` of the tree of `heap`. A non-empty
    // container becomes an empty container of the same kind and a task for its contents.
    static void CopyOne(BindingPropertyHeap& heap, const BindingProperty& source,
                        BindingProperty& target, CopyTasks& tasks, EntryMap& entries) {
        Payload payload{.bits = 0};
        switch (source.kind_) {
            case BindingPropertyKind::String:
                // Within one tree the text is shared by adding a reference. An entry of another
                // tree cannot be used here, so its text is interned in this heap.
                if (source.heap_ == &heap) {
                    heap.AddReference(source.payload_.string);
                    payload.string = source.payload_.string;
                } else if (source.payload_.string == BindingStringEntry::Empty()) {
                    payload.string = BindingStringEntry::Empty();
                } else {
                    payload.string = entries.Intern(heap, source.payload_.string);
                }
                break;
            case BindingPropertyKind::Blob:
                payload.blob = NewBlob(heap, *source.payload_.blob);
                break;
            case BindingPropertyKind::Enum:
                payload.enumRecord = NewCell<BindingEnumRecord>(heap, *source.payload_.enumRecord);
                break;
            case BindingPropertyKind::Collection:
                payload.collection = NewCollection(heap);
                if (source.payload_.collection->begin != source.payload_.collection->end) {
                    // Installed before the push, which can throw once tasks spill into the vector.
                    // The target already owns the new container then and releases it with the
                    // rest. An empty collection needs no task.
                    Install(target, source.kind_, payload);
                    tasks.push_back({&source, &target});
                    return;
                }
                break;
            case BindingPropertyKind::Structure:
                payload.structure = NewStructure(heap);
                if (!source.payload_.structure->members.empty()) {
                    Install(target, source.kind_, payload);
                    tasks.push_back({&source, &target});
                    return;
                }
                break;
            default:
                payload = source.payload_;
                break;
        }
        Install(target, source.kind_, payload);
    }

    // Deep copy of `source` into the empty value `target` of the tree of `heap`, iteratively.
    // Sets `watchFound` when `watch` is met among the values below `source`. On failure the
    // target holds a consistent partial copy, which its owner releases.
    static void CopyTree(BindingPropertyHeap& heap, const BindingProperty& source,
                         BindingProperty& target, const BindingProperty* watch, bool* watchFound) {
        CopyTasks tasks;
        EntryMap entries;
        CopyOne(heap, source, target, tasks, entries);
        while (!tasks.empty()) {
            const CopyTask task = tasks.Pop();
            if (task.source->kind_ == BindingPropertyKind::Collection) {
                const CollectionHeader& from = *task.source->payload_.collection;
                const auto count = static_cast<std::size_t>(from.end - from.begin);
                // All the room is made at once. Tasks pushed below point at elements of this
                // array, and a later reallocation would leave them pointing at freed memory.
                task.target->GrowTo(count);
                CollectionHeader& to = *task.target->payload_.collection;
                for (const BindingProperty* e = from.begin; e != from.end; ++e) {
                    if (e == watch && watchFound != nullptr) {
                        *watchFound = true;
                    }
                    BindingProperty* element = new (to.end) BindingProperty(TreeValueTag{}, &heap);
                    // Counted before the element is filled, so that an exception in CopyOne leaves
                    // it inside the collection, where the owner's release finds it.
                    ++to.end;
                    CopyOne(heap, *e, *element, tasks, entries);
                }
            } else {
                const MemberMap& from = task.source->payload_.structure->members;
                MemberMap& to = task.target->payload_.structure->members;
                for (const auto& [name, value] : from) {
                    if (&value == watch && watchFound != nullptr) {
                        *watchFound = true;
                    }
                    const BindingStringEntry* entry;
                    if (task.source->heap_ == &heap || name.entry == BindingStringEntry::Empty()) {
                        // NewMemberNode takes over a reference, so one is added even though the
                        // entry itself is shared.
                        heap.AddReference(name.entry);
                        entry = name.entry;
                    } else {
                        entry = entries.Intern(heap, name.entry);
                    }
                    // Source order is name order: each member goes after the last one.
                    MemberNode* node = NewMemberNode(heap, entry);
                    // Appending to the right of the last member needs no name comparison at all.
                    // Linking comes before the value is copied, so a failure leaves the node in
                    // the tree to be released.
                    LinkMember(to, node, to.empty() ? &to.head_ : to.head_.right, false);
                    CopyOne(heap, value, node->member.second, tasks, entries);
                }
            }
        }
    }
};

namespace {

// Names end at their first NUL: "ab\0c" finds the member "ab". The inserting functions cut names
// in the same way, so both sides agree.
std::string_view UpToNul(std::string_view text) noexcept {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string_view ViewOf(const char* text) noexcept {
    // Constructing a string_view from a null pointer is not allowed; null stands for the empty
    // name here.
    return text == nullptr ? std::string_view() : std::string_view(text);
}

// Names of the value kinds, indexed by kind.
constexpr const char* kPropertyKindNames[] = {
    "empty",  "bool", "signed", "unsigned",   "float",
    "string", "blob", "enum",   "collection", "structure",
};

}  // namespace

}  // namespace internal

using internal::PropertyAccess;

// A number outside the table, for instance from a cast, gives an empty string rather than a read
// past its end.
const char* BindingPropertyKindName(BindingPropertyKind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(internal::kPropertyKindNames) ? internal::kPropertyKindNames[index]
                                                           : "";
}

// ---- construction, copy, move, destruction ------------------------------------------------

BindingProperty::BindingProperty(const BindingProperty& other) : BindingProperty() {
    // The delegated constructor has finished by now, so the object counts as constructed: if
    // CopyTree throws, the destructor runs and releases the partial copy together with the heap.
    if (PropertyAccess::NeedsHeap(other)) {
        PropertyAccess::CopyTree(EnsureHeap(), other, *this, nullptr, nullptr);
    } else {
        payload_ = other.payload_;
        kind_ = other.kind_;
    }
}

BindingProperty::BindingProperty(BindingProperty&& other) : BindingProperty() {
    // A root hands over its whole heap by swapping, whatever the size of the tree, and is left
    // empty. A value inside a tree cannot give away a heap it shares, so its contents are copied
    // and then cleared. That copy can throw, in which case the source is unchanged.
    if (other.ownsHeap_ != 0) {
        std::swap(payload_, other.payload_);
        std::swap(heap_, other.heap_);
        std::swap(kind_, other.kind_);
        return;
    }
    if (PropertyAccess::NeedsHeap(other)) {
        PropertyAccess::CopyTree(EnsureHeap(), other, *this, nullptr, nullptr);
    } else {
        payload_ = other.payload_;
        kind_ = other.kind_;
    }
    other.Clear();
}

BindingProperty& BindingProperty::operator=(const BindingProperty& other) {
    if (this == &other) {
        return *this;
    }
    if (!PropertyAccess::NeedsHeap(other)) {
        const Payload payload = other.payload_;
        const BindingPropertyKind kind = other.kind_;
        Clear();  // may release `other` when it lives inside this value: copied first
        PropertyAccess::Install(*this, kind, payload);
        return *this;
    }
    BindingPropertyHeap& heap = EnsureHeap();
    // A separate value on the same heap receives the copy. `other` may lie inside this value or
    // contain it, so neither is touched until the copy is complete; if copying throws, `copy`
    // releases what it has and this value keeps its contents.
    BindingProperty copy(internal::TreeValueTag{}, &heap);
    PropertyAccess::CopyTree(heap, other, copy, nullptr, nullptr);
    Clear();
    PropertyAccess::Install(*this, copy.kind_, copy.payload_);
    // The payload now belongs to this value; without this, the destructor of `copy` would release
    // it.
    copy.kind_ = BindingPropertyKind::Empty;
    return *this;
}

BindingProperty& BindingProperty::operator=(BindingProperty&& other) {
    if (this == &other) {
        return *this;
    }
    // Two roots exchange their heaps without copying anything. Clearing `other` then drops what
    // this value held before.
    if (ownsHeap_ != 0 && other.ownsHeap_ != 0) {
        std::swap(payload_, other.payload_);
        std::swap(heap_, other.heap_);
        std::swap(kind_, other.kind_);
        other.Clear();
        return *this;
    }
    if (!PropertyAccess::NeedsHeap(other)) {
        const Payload payload = other.payload_;
        const BindingPropertyKind kind = other.kind_;
        // The source goes first: it may be an element or member of this value, and clearing this
        // value would destroy it.
        other.Clear();
        Clear();
        PropertyAccess::Install(*this, kind, payload);
        return *this;
    }
    // Copy first, then clear the source, then this value: the source may live inside this
    // value, and this value may live inside the source (it is then released with it).
    BindingPropertyHeap& heap = EnsureHeap();
    BindingProperty copy(internal::TreeValueTag{}, &heap);
    bool insideSource = false;
    // CopyTree reports whether it met this value among the descendants of `other`, as when a child
    // is assigned from its own parent.
    PropertyAccess::CopyTree(heap, other, copy, this, &insideSource);
    other.Clear();
    // Clearing the source has also released this value, so its fields must not be written any
    // more. The only thing left to do is drop the copy.
    if (insideSource) {
        copy.Clear();
        return *this;
    }
    Clear();
    PropertyAccess::Install(*this, copy.kind_, copy.payload_);
    copy.kind_ = BindingPropertyKind::Empty;
    return *this;
}

void BindingProperty::Destroy() noexcept {
    // A value inside a tree gives its cells back one by one, since the heap lives on for the
    // others. A root skips that walk, because deleting the heap returns all the cells together.
    if (ownsHeap_ == 0) {
        PropertyAccess::ReleaseTree(heap_, kind_, payload_);
        return;
    }
    if (heap_ == nullptr) {
        return;  // nothing needed storage (at most the shared empty string)
    }
    // The heap goes next and gives back all its pages: only general memory is freed here.
    if (heap_->GeneralOwners() != 0) {
        PropertyAccess::AbandonTree(*heap_);
    }
    delete heap_;
}

// Empties the value but keeps the heap, so a root that is filled again does not have to create a
// new one.
void BindingProperty::ReleaseContents() noexcept {
    PropertyAccess::ReleaseTree(heap_, kind_, payload_);
    kind_ = BindingPropertyKind::Empty;
    payload_.bits = 0;
}

BindingPropertyHeap& BindingProperty::CreateHeap() {
    assert(heap_ == nullptr && ownsHeap_ != 0);  // values inside a tree have the tree's heap
    heap_ = new BindingPropertyHeap();
    return *heap_;
}

// ---- setters --------------------------------------------------------------------------------

void BindingProperty::SetString(std::string_view text) {
    // One pass finds both the length up to the first NUL and the hash of that part: "ab\0c" is
    // stored as "ab". Text of length zero uses the shared entry, so setting it never creates a
    // heap.
    const Fnv1aPrefix prefix = Fnv1aUpToNul(text);
    if (prefix.length == 0) {
        SetStringEntry(BindingStringEntry::Empty());
        return;
    }
    // Interned before the old contents go: the text may be this value's own.
    SetStringEntry(EnsureHeap().InternHashed(text.substr(0, prefix.length), prefix.hash));
}

void BindingProperty::SetString(const char* text) {
    const Fnv1aPrefix prefix = Fnv1aUpToNul(text);
    if (prefix.length == 0) {
        SetStringEntry(BindingStringEntry::Empty());
        return;
    }
    SetStringEntry(EnsureHeap().InternHashed(std::string_view(text, prefix.length), prefix.hash));
}

void BindingProperty::SetBlob(const BindingBlob& bytes) {
    // Made before Clear, because `bytes` may be this value's own blob, and because a failed
    // allocation then leaves the old value in place.
    BindingBlob* blob = PropertyAccess::NewBlob(EnsureHeap(), bytes);
    Clear();
    payload_.bits = 0;
    payload_.blob = blob;
    kind_ = BindingPropertyKind::Blob;
}

void BindingProperty::SetBlob(const std::uint8_t* data, std::size_t size) {
    BindingPropertyHeap& heap = EnsureHeap();
    // With size 0 the pointer is not used at all, so it may be null.
    BindingBlob* blob = size == 0 ? PropertyAccess::NewBlob(heap)
                                  : PropertyAccess::NewBlob(heap, data, data + size);
    Clear();
    payload_.bits = 0;
    payload_.blob = blob;
    kind_ = BindingPropertyKind::Blob;
}

void BindingProperty::SetBlob(BindingBlob&& bytes) {
    BindingBlob* blob = PropertyAccess::NewBlob(EnsureHeap(), std::move(bytes));
    // Leaves the argument empty in any case. This has to precede Clear, which would destroy
    // `bytes` if it is this value's own blob.
    bytes.clear();
    Clear();
    payload_.bits = 0;
    payload_.blob = blob;
    kind_ = BindingPropertyKind::Blob;
}

void BindingProperty::SetEnum(const BindingEnumRecord& record) {
    // The record may be the one this value holds now, so it is copied into its new cell before the
    // old contents go.
    BindingEnumRecord* cell = PropertyAccess::NewCell<BindingEnumRecord>(EnsureHeap(), record);
    Clear();
    payload_.bits = 0;
    payload_.enumRecord = cell;
    kind_ = BindingPropertyKind::Enum;
}

// ---- containers -------------------------------------------------------------------------------

BindingProperty& BindingProperty::MakeCollection() {
    // A value that is already a collection keeps its elements; any other kind loses its contents.
    // The header is allocated before Clear, so a throw changes nothing.
    if (kind_ != BindingPropertyKind::Collection) {
        internal::CollectionHeader* header = PropertyAccess::NewCollection(EnsureHeap());
        Clear();
        payload_.bits = 0;
        payload_.collection = header;
        kind_ = BindingPropertyKind::Collection;
    }
    return *this;
}

BindingProperty& BindingProperty::MakeStructure() {
    // Same rule as for collections: an existing structure is kept with its members, and anything
    // else is replaced once the new header exists.
    if (kind_ != BindingPropertyKind::Structure) {
        internal::StructureHeader* header = PropertyAccess::NewStructure(EnsureHeap());
        Clear();
        payload_.bits = 0;
        payload_.structure = header;
        kind_ = BindingPropertyKind::Structure;
    }
    return *this;
}

void BindingProperty::GrowTo(std::size_t count) {
    internal::CollectionHeader& header = *payload_.collection;
    const auto capacity = static_cast<std::size_t>(header.capacity - header.begin);
    if (count <= capacity) {
        return;
    }
    if (count > kMaxElements) {
        throw std::length_error(PropertyMessages::kCollectionTooLong);
    }
    const auto size = static_cast<std::size_t>(header.end - header.begin);
    // Grows by half, so that repeated appending seldom reallocates: a full collection of 10 asked
    // for 11 gets room for 15. A larger request wins, and the limit caps both. For small sizes the
    // request decides: 1 + 0 gives way to 2.
    const std::size_t grown = std::min(kMaxElements, std::max(count, size + size / 2));
    // Values are moved by their bytes: none points into itself. The first storage is a plain
    // allocation.
    void* storage = header.begin == nullptr
                        ? Memory::Allocate(grown * sizeof(BindingProperty))
                        : Memory::Reallocate(header.begin, grown * sizeof(BindingProperty));
    if (storage == nullptr) {
        throw std::bad_alloc();
    }
    // The header changes only after the storage was obtained. The elements may now lie elsewhere,
    // so references, pointers and spans taken before a growth are no longer valid.
    header.begin = static_cast<BindingProperty*>(storage);
    header.end = header.begin + size;
    header.capacity = header.begin + grown;
}

// Affects capacity only, not the size. Unlike element access, it does not turn another kind into a
// collection; the call simply has no effect there.
void BindingProperty::Reserve(std::size_t count) {
    if (kind_ != BindingPropertyKind::Collection) {
        return;
    }
    if (count > kMaxElements) {
        throw std::length_error(PropertyMessages::kCollectionTooLong);
    }
    GrowTo(count);
}

BindingProperty& BindingProperty::ElementSlow(std::size_t index) {
    // Tested before MakeCollection, so an index out of range throws without destroying the value's
    // current contents.
    if (index >= kMaxElements) {
        throw std::length_error(PropertyMessages::kCollectionTooLong);
    }
    MakeCollection();
    internal::CollectionHeader& header = *payload_.collection;
    const auto size = static_cast<std::size_t>(header.end - header.begin);
    if (index < size) {
        return header.begin[index];
    }
    GrowTo(index + 1);
    // Fills the gap with empty values up to and including `index`: with 2 elements and index 5,
    // elements 2 to 5 are added. `header` is a heap cell that GrowTo updates in place, so the
    // reference stays good while the array moves.
    while (header.end != header.begin + index + 1) {
        new (header.end) BindingProperty(internal::TreeValueTag{}, heap_);
        ++header.end;
    }
    return header.begin[index];
}

BindingProperty& BindingProperty::AppendElementSlow() {
    MakeCollection();
    internal::CollectionHeader& header = *payload_.collection;
    const auto size = static_cast<std::size_t>(header.end - header.begin);
    // Grows only when full; a new collection has null for both pointers and takes this path too.
    // The returned reference lasts until the next growth.
    if (header.end == header.capacity) {
        GrowTo(size + 1);
    }
    BindingProperty* element = new (header.end) BindingProperty(internal::TreeValueTag{}, heap_);
    ++header.end;
    return *element;
}

// Any other kind gives an empty span. The span points straight into the element array, so it must
// not be kept across a call that adds elements.
std::span<BindingProperty> BindingProperty::Elements() noexcept {
    if (kind_ != BindingPropertyKind::Collection) {
        return {};
    }
    return {payload_.collection->begin, payload_.collection->end};
}

std::span<const BindingProperty> BindingProperty::Elements() const noexcept {
    if (kind_ != BindingPropertyKind::Collection) {
        return {};
    }
    return {payload_.collection->begin, payload_.collection->end};
}

// Finds or creates a member. The value must already be a structure, and `name` must already be cut
// at its first NUL, with `hash` computed from that part.
BindingProperty& BindingProperty::InsertMember(std::string_view name, std::uint32_t hash,
                                               const BindingStringEntry* known) {
    internal::MemberMap& members = payload_.structure->members;
    if (known != nullptr) {
        // The name is an entry of this tree: the node that holds that entry is the member,
        // and every other node differs from it in its text.
        return InsertKnownMember(known);
    }
    // Names often arrive in ascending order (sorted writers, copies, records): try after the
    // last member first, then descend once, remembering where a new node goes.
    internal::MemberLinks* parent = &members.head_;
    bool left = false;
    if (!members.empty()) {
        internal::MemberLinks* last = members.head_.right;
        const int order = internal::CompareNames(name, PropertyAccess::NameOf(last));
        if (order == 0) {
            return PropertyAccess::AsNode(last)->member.second;
        }
        // If the name sorts after the last member, it goes to that member's right, where no child
        // can exist. Otherwise the descent from the root sets the place: with a, c, e and c on
        // top, "d" goes right to e and finds its left link empty, so it becomes e's left child.
        parent = last;
        if (order < 0) {
            internal::MemberLinks* node = members.head_.parent;
            for (;;) {
                const int here = internal::CompareNames(name, PropertyAccess::NameOf(node));
                if (here == 0) {
                    return PropertyAccess::AsNode(node)->member.second;
                }
                internal::MemberLinks* next = here < 0 ? node->left : node->right;
                if (next == nullptr) {
                    parent = node;
                    left = here < 0;
                    break;
                }
                node = next;
            }
        }
    }
    // Interning waits until the search has failed, so reaching an existing member allocates
    // nothing.
    const BindingStringEntry* entry =
        name.empty() ? BindingStringEntry::Empty() : heap_->InternHashed(name, hash);
    internal::MemberNode* node = PropertyAccess::NewMemberNode(*heap_, entry);
    PropertyAccess::LinkMember(members, node, parent, left);
    // Inserting other members only changes links between nodes, so this reference stays valid
    // until the member is removed or the structure is released.
    return node->member.second;
}

BindingProperty& BindingProperty::Member(std::string_view name) {
    const Fnv1aPrefix prefix = Fnv1aUpToNul(name);
    name = name.substr(0, prefix.length);
    if (kind_ == BindingPropertyKind::Structure) {
        return InsertMember(name, prefix.hash, nullptr);
    }
    // The name may be this value's own text: hold a reference on it while the value changes.
    BindingPropertyHeap& heap = EnsureHeap();
    const BindingStringEntry* held =
        name.empty() ? BindingStringEntry::Empty() : heap.InternHashed(name, prefix.hash);
    try {
        MakeStructure();
        BindingProperty& member = InsertMember(held->View(), prefix.hash, held);
        // The node took a reference of its own in InsertKnownMember, so the temporary one is
        // dropped here as well as on failure.
        heap.ReleaseString(held);
        return member;
    } catch (...) {
        heap.ReleaseString(held);
        throw;
    }
}

BindingProperty& BindingProperty::Member(const char* name) {
    return Member(internal::ViewOf(name));
}

BindingProperty& BindingProperty::InsertKnownMember(const BindingStringEntry* entry) {
    internal::MemberMap& members = payload_.structure->members;
    const std::string_view name = entry->View();
    internal::MemberLinks* parent = &members.head_;
    bool left = false;
    if (!members.empty()) {
        internal::MemberLinks* last = members.head_.right;
        // Equal texts within one heap share one entry, so comparing addresses settles equality,
        // and the texts are compared only to choose a direction. An entry of a different tree
        // would break this, and a second member with the same name could appear.
        if (PropertyAccess::AsNode(last)->member.first.entry == entry) {
            return PropertyAccess::AsNode(last)->member.second;
        }
        const int order = internal::CompareNames(name, PropertyAccess::NameOf(last));
        parent = last;
        if (order < 0) {
            internal::MemberLinks* node = members.head_.parent;
            for (;;) {
                if (PropertyAccess::AsNode(node)->member.first.entry == entry) {
                    return PropertyAccess::AsNode(node)->member.second;
                }
                const int here = internal::CompareNames(name, PropertyAccess::NameOf(node));
                internal::MemberLinks* next = here < 0 ? node->left : node->right;
                if (next == nullptr) {
                    parent = node;
                    left = here < 0;
                    break;
                }
                node = next;
            }
        }
    }
    // The new node takes over one reference, while the caller keeps its own.
    heap_->AddReference(entry);
    internal::MemberNode* node = PropertyAccess::NewMemberNode(*heap_, entry);
    PropertyAccess::LinkMember(members, node, parent, left);
    return node->member.second;
}

BindingProperty& BindingProperty::Member(const BindingProperty& name) {
    // A name value that is not a string counts as the empty name.
    const BindingStringEntry* entry = name.GetStringEntry(BindingStringEntry::Empty());
    if (entry == BindingStringEntry::Empty()) {
        return Member(std::string_view());
    }
    // Two values without a heap also compare equal here, but they hold no text except the shared
    // empty one, which was dealt with above. So the entry does belong to this tree.
    if (name.heap_ == heap_) {
        return MemberNamed(BindingMemberName{entry});
    }
    // A name of another tree: its stored hash, its text interned here.
    const std::string_view text = entry->View();
    BindingPropertyHeap& heap = EnsureHeap();
    if (kind_ == BindingPropertyKind::Structure) {
        return InsertMember(text, entry->hash, nullptr);
    }
    const BindingStringEntry* held = heap.InternHashed(text, entry->hash);
    try {
        MakeStructure();
        BindingProperty& member = InsertKnownMember(held);
        heap.ReleaseString(held);
        return member;
    } catch (...) {
        heap.ReleaseString(held);
        throw;
    }
}

BindingProperty& BindingProperty::MemberNamed(BindingMemberName name) {
    const BindingStringEntry* entry = name.entry;
    if (kind_ == BindingPropertyKind::Structure) {
        return InsertKnownMember(entry);
    }
    // Handled apart because a value holding nothing may have no heap yet, and the code below uses
    // `heap_` directly.
    if (entry == BindingStringEntry::Empty()) {
        return Member(std::string_view());
    }
    // The name may belong to this value: hold a reference on it while the value changes.
    heap_->AddReference(entry);
    try {
        MakeStructure();
        BindingProperty& member = InsertKnownMember(entry);
        heap_->ReleaseString(entry);
        return member;
    } catch (...) {
        heap_->ReleaseString(entry);
        throw;
    }
}

void BindingProperty::SetString(BindingMemberName name) noexcept {
    assert(heap_ != nullptr || name.entry == BindingStringEntry::Empty());  // an entry of this tree
    // The reference is added before SetStringEntry drops the old contents, as the old text may be
    // this very entry. Without a heap the name can only be the shared empty entry, which needs no
    // reference.
    if (heap_ != nullptr) {
        heap_->AddReference(name.entry);
    }
    SetStringEntry(name.entry);
}

// Lookup never creates anything. A missing member and a value of another kind both yield the
// shared empty value, so results can be chained without checks; HasMember tells a missing member
// from an empty one.
const BindingProperty& BindingProperty::FindMember(std::string_view name) const noexcept {
    if (kind_ != BindingPropertyKind::Structure) {
        return SharedEmpty();
    }
    const internal::MemberLinks* found =
        PropertyAccess::FindNode(payload_.structure->members, internal::UpToNul(name));
    return found == nullptr ? SharedEmpty()
                            : static_cast<const internal::MemberNode*>(found)->member.second;
}

const BindingProperty& BindingProperty::FindMember(const char* name) const noexcept {
    return FindMember(internal::ViewOf(name));
}

const BindingProperty& BindingProperty::FindMember(const BindingProperty& name) const noexcept {
    const BindingStringEntry* entry = name.GetStringEntry(BindingStringEntry::Empty());
    // Entries of different trees cannot be matched by address, so the text is searched instead.
    // The empty entry is the same object for all trees and can go the quick way.
    if (name.heap_ != heap_ && entry != BindingStringEntry::Empty()) {
        return FindMember(entry->View());
    }
    return FindMemberNamed(BindingMemberName{entry});
}

const BindingProperty& BindingProperty::FindMemberNamed(BindingMemberName name) const noexcept {
    if (kind_ != BindingPropertyKind::Structure) {
        return SharedEmpty();
    }
    const BindingStringEntry* entry = name.entry;
    const std::string_view text = entry->View();
    const internal::MemberLinks* node = payload_.structure->members.head_.parent;
    while (node != nullptr) {
        const auto* member = static_cast<const internal::MemberNode*>(node);
        if (member->member.first.entry == entry) {
            return member->member.second;
        }
        // Only the direction is taken from the text, since a node with equal text would hold the
        // same entry and has been recognised above.
        node = internal::CompareNames(text, member->member.first.View()) < 0 ? node->left
                                                                             : node->right;
    }
    return SharedEmpty();
}

bool BindingProperty::HasMember(std::string_view name) const noexcept {
    if (kind_ != BindingPropertyKind::Structure) {
        return false;
    }
    return PropertyAccess::FindNode(payload_.structure->members, internal::UpToNul(name)) !=
           nullptr;
}

bool BindingProperty::RemoveMember(std::string_view name) noexcept {
    if (kind_ != BindingPropertyKind::Structure) {
        return false;
    }
    internal::MemberMap& members = payload_.structure->members;
    internal::MemberLinks* found = PropertyAccess::FindNode(members, internal::UpToNul(name));
    if (found == nullptr) {
        return false;
    }
    internal::MemberNode* node = PropertyAccess::AsNode(found);
    // Saved now because the node is gone by the time the reference is dropped; the node's
    // destructor does not release its name. The value is cleared while the node is still whole,
    // and the node leaves the tree before its cell is freed.
    const BindingStringEntry* entry = node->member.first.entry;
    node->member.second.Clear();
    PropertyAccess::UnlinkMember(members, found);
    node->~MemberNode();
    heap_->Free(node, sizeof(internal::MemberNode));
    heap_->ReleaseString(entry);
    return true;
}

BindingMemberRange BindingProperty::Members() noexcept {
    if (kind_ != BindingPropertyKind::Structure) {
        return {};
    }
    internal::MemberMap& members = payload_.structure->members;
    return {members.begin(), members.end(), members.size()};
}

BindingConstMemberRange BindingProperty::Members() const noexcept {
    if (kind_ != BindingPropertyKind::Structure) {
        return {};
    }
    const internal::MemberMap& members = payload_.structure->members;
    return {members.begin(), members.end(), members.size()};
}

// ---- queries ------------------------------------------------------------------------------------

std::size_t BindingProperty::Size() const noexcept {
    switch (kind_) {
        case BindingPropertyKind::Empty:
            return 0;
        case BindingPropertyKind::String:
            return payload_.string->Size();
        case BindingPropertyKind::Blob:
            return payload_.blob->size();
        case BindingPropertyKind::Collection:
            return static_cast<std::size_t>(payload_.collection->end - payload_.collection->begin);
        case BindingPropertyKind::Structure:
            return payload_.structure->members.size();
        default:
            return 1;
    }
}

bool BindingProperty::IsTrue() const noexcept {
    switch (kind_) {
        case BindingPropertyKind::Bool:
            return payload_.boolean;
        case BindingPropertyKind::Signed:
            return payload_.signedValue != 0;
        case BindingPropertyKind::Unsigned:
            return payload_.unsignedValue != 0;
        case BindingPropertyKind::Float:
            return payload_.floatValue != 0.0;
        case BindingPropertyKind::String: {
            const std::string_view text = payload_.string->View();
            // Only these two exact spellings count as true. "TRUE", "yes" and "2" are false,
            // although the number 2 is true.
            return text == "true" || text == "1";
        }
        case BindingPropertyKind::Enum:
            return payload_.enumRecord->number != 0;
        case BindingPropertyKind::Blob:
        case BindingPropertyKind::Collection:
        case BindingPropertyKind::Structure:
            return Size() != 0;
        default:
            return false;
    }
}

// Not the opposite of IsTrue: the string "no" is neither true nor default, since a string is
// default only when it is empty. For floats, negative zero is default and NaN is not.
bool BindingProperty::IsDefault() const noexcept {
    switch (kind_) {
        case BindingPropertyKind::Bool:
            return !payload_.boolean;
        case BindingPropertyKind::Signed:
            return payload_.signedValue == 0;
        case BindingPropertyKind::Unsigned:
            return payload_.unsignedValue == 0;
        case BindingPropertyKind::Float:
            return payload_.floatValue == 0.0;
        case BindingPropertyKind::Enum:
            return payload_.enumRecord->number == 0;
        case BindingPropertyKind::String:
        case BindingPropertyKind::Blob:
        case BindingPropertyKind::Collection:
        case BindingPropertyKind::Structure:
            return Size() == 0;
        default:
            return true;
    }
}

// Returns a reference to either the stored blob or the caller's argument, so the result must not
// outlive whichever it is; a temporary default ends with the full expression.
const BindingBlob& BindingProperty::GetBlob(const BindingBlob& defaultValue) const noexcept {
    return kind_ == BindingPropertyKind::Blob ? *payload_.blob : defaultValue;
}

BindingEnumRecord BindingProperty::GetEnum(const BindingEnumRecord& defaultValue) const noexcept {
    return kind_ == BindingPropertyKind::Enum ? *payload_.enumRecord : defaultValue;
}

// One object stands for every failed lookup. It is constant and has no heap, so handing it out
// costs no allocation.
const BindingProperty& BindingProperty::SharedEmpty() noexcept {
    static const BindingProperty empty;
    return empty;
}

const BindingBlob& BindingProperty::EmptyBlob() noexcept {
    static const BindingBlob empty;
    return empty;
}

}  // namespace Brox
