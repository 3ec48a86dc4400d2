// Owners of libFLAC's metadata objects: a chain, an iterator over it, a block of its own.
#pragma once

#include <FLAC/metadata.h>

#include <memory>

struct FlacChainRelease {
    void operator()(FLAC__Metadata_Chain* chain) const { FLAC__metadata_chain_delete(chain); }
};
struct FlacIteratorRelease {
    void operator()(FLAC__Metadata_Iterator* it) const { FLAC__metadata_iterator_delete(it); }
};
struct FlacBlockRelease {
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};

using FlacChain = std::unique_ptr<FLAC__Metadata_Chain, FlacChainRelease>;
using FlacIterator = std::unique_ptr<FLAC__Metadata_Iterator, FlacIteratorRelease>;
using FlacBlock = std::unique_ptr<FLAC__StreamMetadata, FlacBlockRelease>;
