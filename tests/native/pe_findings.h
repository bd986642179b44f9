// What the PE walker finds in one image: the libraries it imports from and
// the entries of the name tables it walks.
#pragma once
#include "impcheck/ImageView.h"
#include <string>
#include <vector>

struct PeFindings {
    std::vector<std::string> libraries;
    bool librariesRead = false;                // the list ended normally
    std::vector<std::vector<std::string>> names;  // per walked descriptor: names, "#n" for ordinals
    int walk = -1;                             // 1 the walk ended normally, -1 broken
    int findWindow = -1;                       // ImportsByName(FindWindowA)
    bool operator==(const PeFindings& o) const
    {
        return libraries == o.libraries && librariesRead == o.librariesRead && names == o.names && walk == o.walk &&
               findWindow == o.findWindow;
    }
};

PeFindings FindImports(ImageView* view);

// What the findings from a file claim that those from the image the loader
// makes of it do not bear out, as a sentence; NULL when none. A walk or list
// that could not end on the file claims nothing.
const char* FileClaimNotInImage(const PeFindings& file, const PeFindings& image);
