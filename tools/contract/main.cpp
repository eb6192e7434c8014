// korvan-contract FILE: writes the host contract of every image as one JSON document.
//
//   images           per image: family, device object and register mirror (size, layout),
//                    register map, and the tasks it serves
//   deviceObjects    per family: size, the images, every field (name, offset, size, type)
//   registerMaps     the 50 registers (address, name, class, fields with bit range and named
//                    values), once per distinct map, with the images that have it
#include "tools/contract/contract.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace contract;

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Room for the six characters of the escape and the terminating zero.
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string nameList(const std::vector<const Image*>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + quoted(list[i]->name);
    return out + "]";
}

// The result serves both as output and as the key that decides whether two images share a map, so
// nothing specific to one image, such as its name, may be added here.
std::string registerMapText(const Image& image) {
    std::ostringstream o;
    for (const auto& r : image.registers) {
        // The register at address 0 gets no comma before it, which relies on the registers being
        // listed from address 0 upwards. The int casts print numbers; a uint8_t would be streamed
        // as a character.
        o << (r.address ? ",\n" : "") << "        {\"address\": " << int(r.address) << ", \"name\": " << quoted(r.name)
          << ", \"class\": " << quoted(className(r.cls)) << ", \"fields\": [";
        bool firstField = true;
        for (const auto& f : r.fields) {
            // msb is the last bit of the field, inclusive: lsb 4 with width 3 gives 6.
            o << (firstField ? "\n" : ",\n") << "          {\"name\": " << quoted(f.name) << ", \"lsb\": " << int(f.lsb)
              << ", \"msb\": " << int(f.lsb + f.width - 1) << ", \"width\": " << int(f.width)
              << ", \"meaning\": " << quoted(f.meaning) << ", \"values\": [";
            for (std::size_t i = 0; i < f.codes.size(); ++i)
                o << (i ? ", " : "") << "{\"name\": " << quoted(f.codes[i].name) << ", \"value\": " << f.codes[i].value
                  << "}";
            o << "]}";
            firstField = false;
        }
        // Without fields the array closes on the same line as an empty one.
        o << (firstField ? "]}" : "\n        ]}");
    }
    return o.str();
}

// Lists the fields only; the caller adds the family when it compares layouts.
std::string objectText(const Image& image) {
    std::ostringstream o;
    for (std::size_t i = 0; i < image.deviceObject.size(); ++i) {
        const auto& f = image.deviceObject[i];
        o << (i ? ",\n" : "") << "        {\"name\": " << quoted(f.name) << ", \"offset\": " << f.offset
          << ", \"size\": " << int(f.size) << ", \"type\": " << quoted(typeName(f.type)) << "}";
    }
    return o.str();
}

// Images with equal keys share one text, which is printed once. The position of a group in its
// vector is the index that the images section refers to.
struct Group {
    std::string key;
    std::string text;
    std::vector<const Image*> images;
};

// Adds the image to the group with this key or opens a new one. Groups are only appended, so a
// returned index stays valid and the order is that of first appearance.
std::size_t groupOf(std::vector<Group>& groups, const std::string& key, const std::string& text, const Image* image) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].key == key) {
            groups[i].images.push_back(image);
            return i;
        }
    }
    groups.push_back({key, text, {image}});
    return groups.size() - 1;
}

// Works in two passes: the first groups the images and notes their group indexes, the second
// writes the images with these indexes and then the shared layouts and maps.
std::string document() {
    std::vector<Group> maps, objects;
    std::vector<std::size_t> mapOf, objectOf;
    for (const Image* image : images()) {
        const std::string map = registerMapText(*image);
        mapOf.push_back(groupOf(maps, map, map, image));
        if (image->deviceObjectSize) {
            const std::string fields = objectText(*image);
            // The family is part of the key, so two families with the same fields still get
            // separate entries.
            objectOf.push_back(groupOf(objects, std::string(image->family) + fields, fields, image));
        } else {
            // Keeps objectOf in step with the images; the value is never printed, since the writer
            // below tests deviceObjectSize first and writes null.
            objectOf.push_back(SIZE_MAX);
        }
    }

    std::ostringstream o;
    o << "{\n  \"format\": 1,\n  \"symbols\": {\"deviceObject\": " << quoted(kDeviceObjectSymbol)
      << ", \"registerMirror\": " << quoted(kRegisterMirrorSymbol) << "},\n  \"registerCount\": " << kRegisterCount
      << ",\n  \"images\": [\n";
    // Counts along with images(), which returns the same order as in the first pass, so mapOf[n]
    // and objectOf[n] belong to this image.
    std::size_t n = 0;
    for (const Image* image : images()) {
        o << (n ? ",\n" : "") << "    {\"name\": " << quoted(image->name) << ", \"family\": " << quoted(image->family)
          << ", \"deviceObject\": ";
        if (image->deviceObjectSize)
            o << "{\"size\": " << image->deviceObjectSize << ", \"layout\": " << objectOf[n] << "}";
        else
            o << "null";
        o << ", \"registerMirror\": ";
        if (image->registerMirrorSize)
            o << "{\"size\": " << image->registerMirrorSize << "}";
        else
            o << "null";
        o << ", \"registerMap\": " << mapOf[n] << ",\n     \"registerTask\": " << quoted(image->registerTask)
          << ", \"bulkWrite\": " << (image->bulkWrite ? "true" : "false")
          << ", \"deviceControl\": " << quoted(image->deviceControl) << ", \"pwm2Setup\": " << quoted(image->pwm2Setup)
          << ", \"rampPacing\": " << quoted(image->rampPacing) << "}";
        ++n;
    }
    o << "\n  ],\n  \"deviceObjects\": [\n";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // A group has at least one image, the one that opened it, and the key makes the family the
        // same for all its members.
        const Image& first = *objects[i].images.front();
        o << (i ? ",\n" : "") << "    {\"family\": " << quoted(first.family) << ", \"size\": " << first.deviceObjectSize
          << ", \"images\": " << nameList(objects[i].images) << ",\n     \"fields\": [\n"
          << objects[i].text << "\n     ]}";
    }
    o << "\n  ],\n  \"registerMaps\": [\n";
    for (std::size_t i = 0; i < maps.size(); ++i) {
        o << (i ? ",\n" : "") << "    {\"images\": " << nameList(maps[i].images) << ",\n     \"registers\": [\n"
          << maps[i].text << "\n     ]}";
    }
    o << "\n  ]\n}\n";
    return o.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korvan-contract FILE\n";
        return 2;
    }
    const std::string path = argv[1];
    // The document goes to a neighbouring file and is renamed at the end, so a failed write leaves
    // an existing FILE as it was.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << document();
        // A failed open or write leaves the stream in a failed state, and flushing brings out
        // errors still hidden by the buffer, so one test covers them all. The enclosing block
        // closes the file before the rename.
        if (!out.flush()) {
            std::cerr << "korvan-contract: cannot write " << tmp << "\n";
            std::remove(tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::cerr << "korvan-contract: cannot write " << path << "\n";
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
