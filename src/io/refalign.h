// Reference alignments of benchmark pairs and their three file formats.
#pragma once

#include <string>
#include <vector>

#include "io/proinp.h"

struct Refalign {
    std::string name;       // file name of the reference file
    std::vector<int> qpos;  // query position of each reference pair
    std::vector<int> tpos;  // template position of each reference pair
};

// The reference of one benchmark pair, from an equivalence list (run type 1), an aligned
// FASTA file (2) or TM-align's report (3).
Refalign rdalign_prosup(const std::string& path, const Proinp& query, const Proinp& tpl);
Refalign rdalign_prefab(const std::string& path, const Proinp& query, const Proinp& tpl);
Refalign rdalign_salign(const std::string& path, const Proinp& query, const Proinp& tpl);
