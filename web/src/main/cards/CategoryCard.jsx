export default function CategoryCard({ category, onClick }) {
  return (
    <button type="button" className="category-item" onClick={() => onClick && onClick(category)}>
      <span className="category-thumb">
        {category.image ? <img src={category.image} alt="" loading="lazy" decoding="async" /> : null}
      </span>
      <span className="category-name">{category.name}</span>
    </button>
  );
}
