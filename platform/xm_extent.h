// XM extent: how many bytes the headers of an XM module ask for (song header,
// patterns, instruments with their sample headers and sample data), so that a
// file cut short is told apart from one that is whole.
#pragma once

struct XmExtent {
    long long needed;   // bytes up to the end of the last sample's data
    char missing[96];   // the first part the file cuts, "" when it is whole
};

// Walks the headers of the XM data `data` of `size` bytes (starting with the
// magic). Never reads past `size`; a part whose header lies beyond the end
// counts as cut, and so do all after it.
XmExtent xmExtent(const unsigned char* data, long size);
