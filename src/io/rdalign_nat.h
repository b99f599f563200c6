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

// Record k belongs to benchmark pair k; each reader appends exactly one record.
extern std::vector<Refalign> refalign_list;

void rdalign_prosup(const std::string& path, const Proinp& query, const Proinp& tpl);
void rdalign_prefab(const std::string& path, const Proinp& query, const Proinp& tpl);
void rdalign_salign(const std::string& path, const Proinp& query, const Proinp& tpl);
