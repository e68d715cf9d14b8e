#pragma once
// A stored catalogue of a given size for the screens' reading tests and
// benchmarks: categories of products as the backend sends them (a map of
// products by id, with names, prices, descriptions, variants and options),
// repeated until the text weighs about as many bytes as asked.
#include "platform/json_utils.h"

#include <QString>

namespace BigCatalogue {

// The catalogue as the store keeps it, about `bytes` long, and how many
// categories it holds. The first category is "Categoría 0"; product ids run
// from 1.
inline QString text(qint64 bytes, int *categories = nullptr)
{
    const std::string description(600, 'd');
    Json list = Json::array();
    qint64 size = 2;
    long long id = 0;
    int count = 0;
    while (size < bytes) {
        Json productos = Json::object();
        for (int i = 0; i < 200 && size < bytes; ++i) {
            ++id;
            Json p {{"producto_id", id}, {"producto_nombre", "Producto " + std::to_string(id)},
                {"producto_precio", 1000 + id % 5000}, {"producto_imagen", "p" + std::to_string(id) + ".jpg"},
                {"producto_descripcion", description},
                {"adicionales", Json::array({Json {{"nombre", "Chica"}, {"precio", 0}}, Json {{"nombre", "Grande"}, {"precio", 900}}})},
                {"cambios", Json::array({Json {{"Tipo", "0"}, {"Salsa", Json::array({Json {{"nombre", "Verde"}, {"precio", 0}}})}}})},
                {"cocina", "1"}};
            size += qint64(p.dump().size()) + 12;
            productos[std::to_string(id)] = std::move(p);
        }
        list.push_back(Json {{"categoria_nombre", "Categoría " + std::to_string(count)}, {"productos", std::move(productos)}});
        ++count;
    }
    if (categories)
        *categories = count;
    return JsonUtil::dump(list);
}

} // namespace BigCatalogue
